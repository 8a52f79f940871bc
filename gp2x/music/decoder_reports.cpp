// A sanitizer's report in a decoder, in the builds that have sanitizers. The decoder keeps the
// program's standard error there, where the report goes (see gp2x/music/process.cpp); and where
// VANTOR_DECODER_REPORTS names a folder, a file named for the decoder's process is made in it as a
// report begins, so that whoever runs the program (a test) knows of the report even when the
// decoder was killed, its tune let go of, before the report was written out.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

void NoteReport() {
    // Not in a decoder that runs with rights its user does not have.
    const char* folder = secure_getenv("VANTOR_DECODER_REPORTS");
    if (folder == nullptr || folder[0] == '\0') return;
    char path[4096];
    std::snprintf(path, sizeof path, "%s/vantor-music.%d", folder, static_cast<int>(getpid()));
    // Only a new file: a link planted at the name makes nothing at its target, and a file
    // already there is marker enough.
    const int file = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (file >= 0) close(file);
}

}  // namespace

// The sanitizers' hooks at the start of a report.
extern "C" void __asan_on_error() { NoteReport(); }
extern "C" void __ubsan_on_report() { NoteReport(); }
extern "C" void __tsan_on_report(const void*) { NoteReport(); }
#endif
