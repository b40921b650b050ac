// Shared by the fuzz targets: one throw-away folder per process, files written from the input, and a
// quiet standard output for targets that run the command-line tool's commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace vkfuzz
{

// A fresh folder under the system's temporary folder, removed when the process ends.
inline const std::string& scratch()
{
    static const std::string folder = []
    {
        const char* tmp = std::getenv ("TMPDIR");
        std::string path = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/vortaki-fuzz-XXXXXX";
        if (mkdtemp (path.data()) == nullptr)
            std::abort();
        static const std::string removed = path;
        std::atexit (
            []
            {
                std::error_code ignored;
                std::filesystem::remove_all (removed, ignored);
            });
        return path;
    }();
    return folder;
}

// A new file each time: ext4 flushes a file that was truncated and written again to the disk when it is
// closed, which would make the disk, not the code, the measure of a run.
inline void writeFile (const std::string& path, const uint8_t* data, size_t size)
{
    ::unlink (path.c_str());
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write ((const char*) data, (std::streamsize) size);
}

inline void writeFile (const std::string& path, const std::string& text)
{
    writeFile (path, (const uint8_t*) text.data(), text.size());
}

// Standard output goes nowhere while this lives (the tool's commands print what they find).
struct QuietOutput
{
    QuietOutput()
    {
        std::fflush (stdout);
        saved = dup (1);
        if (std::FILE* null = std::fopen ("/dev/null", "w"))
        {
            dup2 (fileno (null), 1);
            std::fclose (null);
        }
    }
    ~QuietOutput()
    {
        std::fflush (stdout);
        dup2 (saved, 1);
        close (saved);
    }
    int saved = -1;
};

// Stops the target with a message when an oracle fails.
inline void require (bool holds, const char* what)
{
    if (!holds)
    {
        std::fprintf (stderr, "fuzz oracle failed: %s\n", what);
        std::abort();
    }
}

} // namespace vkfuzz
