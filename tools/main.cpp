// vortaki: checks, renders, lists, packs, unpacks and loads kits, and shows the running instances and the
// parameters.
#include "Commands.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace
{

// One row of the command table: main matches the name and calls run, and printUsage prints the
// name with the summary.
struct Command
{
    const char* name;
    const char* summary;
    // Takes the words after the command name; its return value becomes the process's exit status.
    int (*run) (const vk::cli::Args&);
};

// Help lists the rows in this order, and a new row is enough to make a command both listed and
// callable. Names over 11 characters would push their summary out of the column.
const Command kCommands[] = {
    { "check", "check kits and report every problem", vk::cli::check },
    { "render", "render a kit offline to a WAV file", vk::cli::render },
    { "list", "list the kit library in order", vk::cli::list },
    { "instances", "list the running instances", vk::cli::instances },
    { "load", "ask running instances to load a kit", vk::cli::load },
    { "export", "pack a kit folder into a .vortaki file", vk::cli::exportPackage },
    { "import", "unpack a .vortaki file into the user library", vk::cli::importPackage },
    { "export-sfz", "write a kit as an SFZ drum kit with its samples", vk::cli::exportSfzKit },
    { "params", "list the parameters, their ranges and defaults", vk::cli::params },
    { "screen", "draw the editor's screen offscreen to a PNG file", vk::cli::screen },
};

// The caller picks the stream: stdout when help was asked for, stderr when it follows an error.
void printUsage (FILE* out)
{
    std::fprintf (out, "usage: vortaki COMMAND [options]\n\ncommands:\n");
    for (const auto& c : kCommands)
        std::fprintf (out, "  %-11s %s\n", c.name, c.summary);
    std::fprintf (out, "\n'vortaki COMMAND --help' shows a command's options, 'vortaki --version' the version.\n");
}

} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "vortaki: no command given\n");
        printUsage (stderr);
        return 2;
    }

    // A std::string, so that the comparisons below compare text and not pointers.
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help")
    {
        printUsage (stdout);
        return 0;
    }
    if (name == "--version")
    {
        std::printf ("vortaki %s\n", VORTAKI_VERSION);
        return 0;
    }

    // Only the whole name matches, never an abbreviation. For `vortaki check a b` the command gets
    // a and b; with nothing after the name, the range is empty.
    for (const auto& c : kCommands)
        if (name == c.name)
            return c.run (vk::cli::Args (argv + 2, argv + argc));

    std::fprintf (stderr, "vortaki: unknown command '%s'\n", name.c_str());
    printUsage (stderr);
    return 2;
}
