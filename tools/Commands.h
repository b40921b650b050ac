// One function per sub-command of the `vortaki` tool. Each returns the exit status:
// 0 success, 1 the job failed, 2 a usage error (message and usage already written to standard error).
#pragma once

#include <string>
#include <vector>

namespace vk::cli
{

using Args = std::vector<std::string>; // the arguments after the command's name

int check (const Args& args);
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
