// The 2D graphics commands as the translated program calls them: numbers arrive as doubles and are
// converted with the saturating helpers (colours wrap modulo 2^32), texts are Strings; each command
// calls one operation of the graphics device.
#pragma once

#include <cstdint>

#include "runtime/string.h"

class BitmapFont;

// The font slot that printing uses (0 to 31).
extern int32_t CurrentFont;
// The 2D layer's current-font pointer; start-up sets it to null.
extern BitmapFont* CurrentFontPointer;

// ---- Loading ----
// Name resolution: the loaders look the name up (plain file, then the general archive) and leave
// the path to open in the caller's String.
void LOADSPRITE(String& name, double n);
double LoadSpriteKeyed(String& name, double n);
void LoadSpriteStrip(String& name, double n, double frameWidth, double frameHeight);
void LoadFontSlot(String& name, double n);
void Loadbmp(String& name);
void CrossFadeBitmap(String& name);

// ---- Drawing ----
void ClearBackground();
void SetBlendAmount(double amount);
void DrawSprite(double n, double x, double y);
void DrawSpriteStretched(double n, double x, double y, double w, double h);
void DrawSpriteZoomed(double n, double x, double y, double sx, double sy);
void DrawSpriteRotated(double n, double x, double y, double angle);
void DrawSpriteRotatedZoomed(double n, double x, double y, double angle, double zoom);
void DrawStripFrame(double n, double frame, double x, double y);
void DrawStripFrameRotatedZoomed(double n, double frame, double x, double y, double angle, double zoom);
void DrawStripFrameStretched(double n, double frame, double x, double y, double w, double h);
// Polygons: a sprite to bind (negative: none), vertices with texture positions in the sprite's
// pixels and a colour each, then one fan through the 3D front end.
void BeginPolygon(double n);
void AddPolygonVertex(double x, double y, double u, double v, double colour);
void EndPolygon();
double SpriteCollision(double a, double xa, double ya, double b, double xb, double yb);
double StripFrameCollision(double a, double fa, double xa, double ya, double b, double fb, double xb, double yb);
void CopyScreenToSprite(double n, double x, double y, double w, double h);
void GrabBackground();
void SelectFont(double n);
void SetColourKey(double colour);
void SetPixel(double x, double y, double colour);
void PlotLine(double x1, double y1, double x2, double y2, double colour);
void FillRect(double x, double y, double w, double h, double colour);
double GetPixelColour(double x, double y);
void QuerySpriteSize(double n, double& w, double& h);
void QueryFontSize(double& w, double& h);
void QueryScreenSize(double& w, double& h);
void SetDrawViewport(double x, double y, double w, double h);
void CreateOffscreen(double s, double n, double w, double h);
void SelectOffscreen(double s);
void SetFrameRateLimit(double fps);
double IsFullScreen();
void PrintText(const String& text, double x, double y);
void PrintNumber(double value, double x, double y);
void SaveScreenImage(const String& name);
void SaveSpriteImage(const String& name, double n);
