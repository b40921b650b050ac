// One function per sub-command of the `vortaki` tool. Each returns the exit status:
// 0 success, 1 the job failed, 2 a usage error (message and usage already written to standard error).
#pragma once

#include "Kit.h"

#include <string>
#include <vector>

namespace vk::cli
{

using Args = std::vector<std::string>; // the arguments after the command's name

// "1 problem", "2 problems": a count with its noun in the right number.
inline std::string counted (size_t n, const std::string& noun)
{
    return std::to_string (n) + " " + noun + (n == 1 ? "" : "s");
}

int check (const Args& args);
// A kit as `vortaki check` judges it: a folder, its kit.json, a package, a Hydrogen or SFZ kit, `builtin` or
// `-`; its sample problems name their places in kit.json, and a kit whose text has problems has its files'
// headers looked at too. `notes` takes what a Hydrogen or SFZ kit could not carry over.
vk::ParseResult checkKit (const std::string& path, std::vector<std::string>* notes = nullptr);
int render (const Args& args);
int list (const Args& args);
int instances (const Args& args);
int load (const Args& args);
int exportPackage (const Args& args);
int importPackage (const Args& args);
int exportSfzKit (const Args& args);
int params (const Args& args);
int screen (const Args& args);

} // namespace vk::cli
