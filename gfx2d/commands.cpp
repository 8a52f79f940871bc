/*
 * Adapts the program's double-valued commands to the graphics device. Each command converts its
 * arguments (saturating integers, wrapped colours, single-precision floats, font slots held to a
 * range) and most then call one operation on GraphicsDevice. The loaders first resolve the file
 * name through the general archive, which rewrites the caller's String to the found path. They
 * print open and decode failures. CurrentFont is the shared state: LoadFontSlot and SelectFont set
 * it, and the print and font-size commands read it. Every command dereferences GraphicsDevice, so
 * it must be set before any command runs.
 */
#include "gfx2d/commands.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

#include "engine/frame.h"
#include "files/archive.h"
#include "files/lookup.h"
#include "gfx2d/device.h"
#include "gp2x/screen.h"
#include "runtime/convert.h"
#include "runtime/number_text.h"

// Set only through FontSlot, so it always lies in 0..kFontSlots - 1.
int32_t CurrentFont = 0;
BitmapFont* CurrentFontPointer = nullptr;

namespace {

// Arguments: integers truncated with saturation, colours wrapped to 32 bits, floats rounded to
// single precision (beyond its range: infinity).
int32_t Int(double v) { return ToInt32(v); }
uint32_t Colour(double v) { return ToWrappedUint32(v); }
float Float(double v) {
    // A finite double beyond float range becomes an infinity of its sign: 1e39 gives positive
    // infinity. NaN and infinities fall through to the cast.
    if (std::fabs(v) > FLT_MAX && std::isfinite(v)) return v > 0 ? HUGE_VALF : -HUGE_VALF;
    return static_cast<float>(v);
}

// A font number truncated, then held to 0..31.
int32_t FontSlot(double n) {
    // Examples: 3.9 truncates to 3; -2 and NaN give 0; 40 gives kFontSlots - 1.
    const double t = std::trunc(n);
    if (t >= OpenGLRainbows::kFontSlots - 1) return OpenGLRainbows::kFontSlots - 1;
    if (t <= 0 || std::isnan(t)) return 0;
    return static_cast<int32_t>(t);
}

// Looks a loader's file name up (plain file, then the general archive). Found: the String holds
// the path to open. Not found: the String holds the name as given. Its length is right either way.
bool ResolveLoaderName(String& name, std::string& given) {
    given = StringCStr(name);
    // The buffer holds at least kLookupBufferSize bytes, or the name plus its terminator when the
    // name is longer. ResolveInputFile writes the found path over the name in the same buffer.
    const auto room = static_cast<uint32_t>(given.size() < kLookupBufferSize ? kLookupBufferSize : given.size() + 1);
    char* buffer = StringReserve(name, room);
    if (ResolveInputFile(GeneralArchive, buffer, buffer) != 0) {
        // The path was written straight into the String's storage, so its length must be counted
        // again.
        StringRecount(name);
        return true;
    }
    // Writes the given name back, so the String holds it whatever the lookup left in the buffer.
    StringAssign(name, given.c_str());
    return false;
}

// The one line of a loader whose file was found but could not be decoded.
void SayNotDecoded(const char* command, const String& path, const std::string& failure) {
    if (failure.empty()) return;  // no file was read (a slot number outside the table)
    std::printf("%s: failed to decode file: %s (%s)\n", command, StringCStr(path), failure.c_str());
}

void ClearBackBuffer() {
    if (ScreenReady()) TheScreen->BlitClear();
}

}  // namespace

// ---- Loading ------------------------------------------------------------------------------------------

void LOADSPRITE(String& name, double n) {
    // The slot is freed before the name is looked up, so a missing file also leaves the slot
    // empty.
    const int32_t slot = Int(n);
    GraphicsDevice->FreeSprite(slot);
    std::string given;
    if (!ResolveLoaderName(name, given)) {
        std::printf("LOADSPRITE: failed to open file: %s\n", given.c_str());
        return;
    }
    std::string failure;
    // Loads with the device's current colour key. LoadSpriteKeyed uses the default key instead and
    // prints nothing.
    if (!GraphicsDevice->LoadSpriteFile(slot, StringCStr(name), GraphicsDevice->colourKey, &failure))
        SayNotDecoded("LOADSPRITE", name, failure);
}

double LoadSpriteKeyed(String& name, double n) {
    const int32_t slot = Int(n);
    GraphicsDevice->FreeSprite(slot);
    std::string given;
    // Gives 0 for a missing file; otherwise it gives the loader's 1 or 0.
    if (!ResolveLoaderName(name, given)) return 0;
    return GraphicsDevice->LoadSpriteFile(slot, StringCStr(name), kDefaultColourKey);
}

void LoadSpriteStrip(String& name, double n, double frameWidth, double frameHeight) {
    // LOADSPRITE rewrites its String to the resolved path. Passing a copy leaves the caller's name
    // unchanged.
    String copy(name);
    LOADSPRITE(copy, n);
    int32_t w, h;
    GraphicsDevice->SpriteSize(Int(n), w, h);
    // The frame size is set only when the slot ended up with a picture of some width.
    if (w > 0) GraphicsDevice->SetStripFrameSize(Int(n), Int(frameWidth), Int(frameHeight));
}

void LoadFontSlot(String& name, double n) {
    const int32_t slot = FontSlot(n);
    // The slot becomes current even when the load fails; it then holds the built-in font.
    CurrentFont = slot;
    std::string given;
    if (!ResolveLoaderName(name, given)) {
        // A missing file, and at 277 an undecodable one, falls back to the built-in font in the
        // same slot.
        GraphicsDevice->InstallDefaultFont(slot);
        return;
    }
    std::string failure;
    if (GraphicsDevice->LoadFont(slot, StringCStr(name), &failure) == 0) {
        SayNotDecoded("LoadFontSlot", name, failure);
        GraphicsDevice->InstallDefaultFont(slot);
    }
}

void Loadbmp(String& name) {
    std::printf("Loadbmp\n");
    std::printf("Hampering\n");
    std::string given;
    if (!ResolveLoaderName(name, given)) {
        std::printf("failed\n");
        // On any failure, background slot 0 is emptied and the back buffer cleared, so no earlier
        // background stays.
        GraphicsDevice->FreeScreenSlot(0);
        ClearBackBuffer();
        return;
    }
    std::printf("OK?\n");
    std::string failure;
    if (GraphicsDevice->LoadScreenImage(0, StringCStr(name), &failure)) {
        // Slot 0 is also the background that EndFrame redraws at the start of each frame.
        GraphicsDevice->DrawScreenSlot(0);
    } else {
        SayNotDecoded("Loadbmp", name, failure);
        GraphicsDevice->FreeScreenSlot(0);
        ClearBackBuffer();
    }
}

void CrossFadeBitmap(String& name) {
    std::string given;
    if (!ResolveLoaderName(name, given)) return;
    OpenGLRainbows& device = *GraphicsDevice;
    // Slot 2 takes a copy of the screen as it is now (the old picture), and slot 1 takes the new
    // one.
    device.CreateScreenSlot(2);
    std::string failure;
    // A decode failure is reported, but the fade still runs with whatever slot 1 holds.
    if (!device.LoadScreenImage(1, StringCStr(name), &failure)) SayNotDecoded("CrossFadeBitmap", name, failure);
    device.FreeScreenSlot(0);
    ClearBackBuffer();
    // Both pictures are added onto a black frame, the old one weighted t, the new one 1 - t.
    const double end = device.DeviceTime() + 1500.0;
    // The first frame weights the old picture 0.9. After each frame, t is the fraction of the 1500
    // ms still left. The loop ends once t leaves the open range 0..1, either after 1500 ms or when
    // the clock jumps.
    float t = 0.9f;
    do {
        device.SetBlendAmount(t);
        device.DrawScreenSlot(2);
        device.SetBlendAmount(1.0f - t);
        device.DrawScreenSlot(1);
        PresentFrame();
        t = static_cast<float>((end - device.DeviceTime()) / 1500.0);
    } while (t > 0.0f && t < 1.0f);
    device.FreeScreenSlot(1);
    device.FreeScreenSlot(2);
    // Slot 0 takes the new picture as the background, drawn at blend amount 0 (opaque), so later
    // frames keep it.
    device.LoadScreenImage(0, StringCStr(name));
    device.SetBlendAmount(0.0f);
    device.DrawScreenSlot(0);
    PresentFrame();
}

// ---- Drawing ------------------------------------------------------------------------------------------

void ClearBackground() {
    GraphicsDevice->FreeScreenSlot(0);
    ClearBackBuffer();
}

void SetBlendAmount(double amount) { GraphicsDevice->SetBlendAmount(Float(amount)); }

void DrawSprite(double n, double x, double y) { GraphicsDevice->DrawSprite(Int(n), Float(x), Float(y)); }

void DrawSpriteStretched(double n, double x, double y, double w, double h) {
    GraphicsDevice->DrawSpriteStretched(Int(n), Float(x), Float(y), Float(w), Float(h));
}

void DrawSpriteZoomed(double n, double x, double y, double sx, double sy) {
    // The scaled sprite keeps the centre of the sprite drawn at (x, y).
    const int32_t slot = Int(n);
    // The size is read from spriteInfo, so an invalid slot must be rejected before the array is
    // indexed.
    if (!OpenGLRainbows::ValidSprite(slot)) return;
    const SpriteInfo& info = GraphicsDevice->spriteInfo[slot];
    const double w = info.width * sx, h = info.height * sy;
    // Example: a 20 x 10 sprite at (100, 50) with scale 2 becomes 40 x 20 drawn from (90, 45).
    const double x0 = (w - info.width) * -0.5 + x, y0 = (h - info.height) * -0.5 + y;
    GraphicsDevice->DrawSpriteStretched(slot, Float(x0), Float(y0), Float(w), Float(h));
}

void DrawSpriteRotated(double n, double x, double y, double angle) {
    GraphicsDevice->DrawSpriteRotatedZoomed(Int(n), Float(x), Float(y), Float(angle), 1.0f);
}

void DrawSpriteRotatedZoomed(double n, double x, double y, double angle, double zoom) {
    GraphicsDevice->DrawSpriteRotatedZoomed(Int(n), Float(x), Float(y), Float(angle), Float(zoom));
}

void DrawStripFrame(double n, double frame, double x, double y) {
    GraphicsDevice->DrawStripFrame(Int(n), Int(frame), Float(x), Float(y));
}

void DrawStripFrameRotatedZoomed(double n, double frame, double x, double y, double angle, double zoom) {
    GraphicsDevice->DrawStripFrameRotatedZoomed(Int(n), Int(frame), Float(x), Float(y), Float(angle), Float(zoom));
}

void DrawStripFrameStretched(double n, double frame, double x, double y, double w, double h) {
    GraphicsDevice->DrawStripFrameStretched(Int(n), Int(frame), Float(x), Float(y), Float(w), Float(h));
}

void BeginPolygon(double n) { GraphicsDevice->BeginPolygon(Int(n)); }

void AddPolygonVertex(double x, double y, double u, double v, double colour) {
    // Vertex positions are truncated to integers, while texture positions stay floats.
    GraphicsDevice->AddPolygonVertex(Int(x), Int(y), Float(u), Float(v), Colour(colour));
}

void EndPolygon() { GraphicsDevice->EndPolygon(); }

double SpriteCollision(double a, double xa, double ya, double b, double xb, double yb) {
    // The device takes both slots first, then the positions, unlike this command's argument order.
    return GraphicsDevice->SpriteCollision(Int(a), Int(b), Int(xa), Int(ya), Int(xb), Int(yb));
}

double StripFrameCollision(double a, double fa, double xa, double ya, double b, double fb, double xb, double yb) {
    return GraphicsDevice->StripFrameCollision(Int(a), Int(fa), Int(xa), Int(ya), Int(b), Int(fb), Int(xb), Int(yb));
}

void CopyScreenToSprite(double n, double x, double y, double w, double h) {
    GraphicsDevice->CopyScreenToSprite(Int(n), Int(x), Int(y), Int(w), Int(h));
}

void GrabBackground() { GraphicsDevice->CreateScreenSlot(0); }

void SelectFont(double n) { CurrentFont = FontSlot(n); }

void SetColourKey(double colour) { GraphicsDevice->SetColourKey(Colour(colour)); }

void SetPixel(double x, double y, double colour) { GraphicsDevice->SetPixel(Float(x), Float(y), Colour(colour)); }

void PlotLine(double x1, double y1, double x2, double y2, double colour) {
    GraphicsDevice->DrawLine(Float(x1), Float(y1), Float(x2), Float(y2), Colour(colour));
}

void FillRect(double x, double y, double w, double h, double colour) {
    GraphicsDevice->FillRect(Float(x), Float(y), Float(w), Float(h), Colour(colour));
}

// The colour comes back as 0x00BBGGRR with each channel's low bits lost, so it can differ from the
// colour that was drawn.
double GetPixelColour(double x, double y) { return GraphicsDevice->GetPixel(Int(x), Int(y)); }

void QuerySpriteSize(double n, double& w, double& h) {
    int32_t iw, ih;
    GraphicsDevice->SpriteSize(Int(n), iw, ih);
    w = iw;
    h = ih;
}

void QueryFontSize(double& w, double& h) {
    int32_t iw, ih;
    GraphicsDevice->FontSize(CurrentFont, iw, ih);
    w = iw;
    h = ih;
}

void QueryScreenSize(double& w, double& h) {
    w = GraphicsDevice->width;
    h = GraphicsDevice->height;
}

void SetDrawViewport(double x, double y, double w, double h) {
    GraphicsDevice->SetViewport(Int(x), Int(y), Int(w), Int(h));
}

void CreateOffscreen(double s, double n, double w, double h) {
    GraphicsDevice->CreateOffscreen(Int(s), Int(n), Int(w), Int(h));
}

void SelectOffscreen(double s) {
    // Any negative number, even -0.5, selects the back buffer. Other values truncate, and
    // UseOffscreen ignores targets out of range.
    if (s < 0) {
        GraphicsDevice->UseBackBuffer();
    } else {
        GraphicsDevice->UseOffscreen(Int(s));
    }
}

void SetFrameRateLimit(double fps) { GraphicsDevice->SetFrameRate(Int(fps)); }

double IsFullScreen() { return GraphicsDevice->fullScreen != 0 ? 1 : 0; }

void PrintText(const String& text, double x, double y) {
    GraphicsDevice->PrintText(CurrentFont, StringCStr(text), Float(x), Float(y));
}

void PrintNumber(double value, double x, double y) {
    // NumberToString gives the text, which is printed with the current font like PrintText.
    const String text = NumberToString(value);
    GraphicsDevice->PrintText(CurrentFont, StringCStr(text), Float(x), Float(y));
}

void SaveScreenImage(const String& name) { GraphicsDevice->SaveScreen(StringCStr(name)); }

void SaveSpriteImage(const String& name, double n) { GraphicsDevice->SaveSprite(Int(n), StringCStr(name)); }
