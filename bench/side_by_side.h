// What the side-by-side comparisons with OSMesa share: the timing of a frame, the count of drawn
// pixels and a Mesa driver run in a child process of its own (Mesa chooses its driver from the
// environment when it first starts).
#pragma once

#include <GL/gl.h>
#include <GL/osmesa.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <type_traits>
#include <vector>

namespace bench {

// A single-threaded Mesa context of the given driver that draws into colour (width x height
// RGB565 words, with a 16-bit depth buffer); the renderer's name and depth bits are written into
// renderer. Null when Mesa cannot make it.
inline OSMesaContext OpenMesaScreen(const char* driver, std::vector<uint16_t>& colour, int32_t width,
                                    int32_t height, char* renderer, size_t rendererSize) {
    setenv("GALLIUM_DRIVER", driver, 1);
    setenv("LP_NUM_THREADS", "0", 1);
    OSMesaContext context = OSMesaCreateContextExt(OSMESA_RGB_565, 16, 0, 0, nullptr);
    if (context == nullptr) return nullptr;
    colour.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    if (!OSMesaMakeCurrent(context, colour.data(), GL_UNSIGNED_SHORT_5_6_5, width, height)) {
        OSMesaDestroyContext(context);
        return nullptr;
    }
    GLint depthBits = 0;
    glGetIntegerv(GL_DEPTH_BITS, &depthBits);
    std::snprintf(renderer, rendererSize, "%s, %d-bit depth", reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
                  depthBits);
    return context;
}

// Which time a rate is measured in: the wall clock, or the processor time of the whole process
// (every thread of it), which a loaded machine disturbs much less.
enum class Timing { Wall, ProcessCpu };

inline double Now(Timing timing) {
    if (timing == Timing::Wall) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Frames per second of frame() after a warm-up: the best of three timed runs, each of at least
// a third of secondsPerRow and three frames, so that a passing load on the machine counts less.
inline double FramesPerSecond(const std::function<void()>& frame, double secondsPerRow, Timing timing = Timing::Wall) {
    for (int i = 0; i < 3; ++i) frame();
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        const double start = Now(timing);
        int64_t frames = 0;
        double elapsed = 0;
        do {
            frame();
            ++frames;
            elapsed = Now(timing) - start;
        } while (elapsed < secondsPerRow / 3 || frames < 3);
        best = std::max(best, static_cast<double>(frames) / elapsed);
    }
    return best;
}

inline int64_t CountDrawn(const std::vector<uint16_t>& colour) {
    return std::count_if(colour.begin(), colour.end(), [](uint16_t p) { return p != 0; });
}

// Runs run(results) in a child process and reads the results back through a pipe; false when
// the child fails or reports failure.
template <class Results>
bool RunInChild(const std::function<bool(Results&)>& run, Results& results) {
    static_assert(std::is_trivially_copyable_v<Results>);
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        close(fds[0]);
        Results r{};
        const bool ok = run(r);
        if (ok) {
            const char* p = reinterpret_cast<const char*>(&r);
            size_t left = sizeof r;
            while (left > 0) {
                const ssize_t n = write(fds[1], p, left);
                if (n <= 0) _exit(1);
                p += n;
                left -= static_cast<size_t>(n);
            }
        }
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    char* p = reinterpret_cast<char*>(&results);
    size_t got = 0;
    while (got < sizeof results) {
        const ssize_t n = read(fds[0], p + got, sizeof results - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return got == sizeof results && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace bench
