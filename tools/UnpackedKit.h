// A kit path as the tool's commands take it: a .vortaki package is checked as an import checks it and unpacked
// into a temporary folder outside the library for as long as this object lives, and a Hydrogen or SFZ kit is
// converted there as an import converts it; any other path stands as given.
#pragma once

#include <string>
#include <vector>

namespace vk::cli
{

class UnpackedKit
{
public:
    explicit UnpackedKit (const std::string& path);
    ~UnpackedKit();
    UnpackedKit (const UnpackedKit&) = delete;
    UnpackedKit& operator= (const UnpackedKit&) = delete;

    bool ok() const { return problem.empty(); }
    const std::string& path() const { return kitPath; } // what to load
    const std::string& error() const { return problem; }
    // What a Hydrogen or SFZ kit could not carry over, one line each.
    const std::vector<std::string>& notes() const { return conversionNotes; }

private:
    std::string kitPath, problem, temporaryFolder;
    std::vector<std::string> conversionNotes;
};

} // namespace vk::cli
