// vortaki check: validates kits and prints every problem, as kit authors and editors read it.
#include "BinaryData.h"
#include "Commands.h"
#include "Kit.h"
#include "Printable.h"
#include "SafeFile.h"
#include "UnpackedKit.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <iterator>

namespace vk::cli
{
namespace
{

const char* kCheckUsage = "usage: vortaki check [--json] PATH...\n"
                          "\n"
                          "Checks kits and reports every problem found.\n"
                          "PATH is a kit folder, a kit.json file, 'builtin' (the built-in kit) or '-'\n"
                          "(kit.json text on standard input, parsed only: no samples are read).\n"
                          "A .vortaki package is checked as an import checks it, without touching the library.\n"
                          "\n"
                          "  --json   one JSON object per PATH per line\n";

ParseResult checkOne (const std::string& path)
{
    if (path == "builtin")
        return parseKit (std::string (BinaryData::hullbreach_json, (size_t) BinaryData::hullbreach_jsonSize));
    if (path == "-")
    {
        // Standard input may be endless (a device, a stream): no more than a kit file may hold is read.
        std::string text (kMaxKitFileBytes + 1, '\0');
        std::cin.read (text.data(), (std::streamsize) text.size());
        text.resize ((size_t) std::cin.gcount());
        if (text.size() > kMaxKitFileBytes)
        {
            ParseResult refused;
            refused.errors.push_back ("-: " + describe (FileRead::tooLarge, kMaxKitFileBytes));
            return refused;
        }
        return parseKit (text);
    }
    const UnpackedKit unpacked (path);
    if (!unpacked.ok())
    {
        ParseResult refused;
        refused.errors.push_back (unpacked.error());
        return refused;
    }
    return loadKitFolder (unpacked.path());
}

} // namespace

int check (const Args& args)
{
    bool json = false;
    std::vector<std::string> paths;
    for (const auto& a : args)
    {
        if (a == "--help" || a == "-h")
        {
            std::fputs (kCheckUsage, stdout);
            return 0;
        }
        if (a == "--json")
            json = true;
        else if (a.size() > 1 && a[0] == '-')
        {
            std::fprintf (stderr, "vortaki check: unknown option '%s'\n%s", a.c_str(), kCheckUsage);
            return 2;
        }
        else
            paths.push_back (a);
    }

    if (paths.empty())
    {
        std::fprintf (stderr, "vortaki check: no kit given\n%s", kCheckUsage);
        return 2;
    }

    bool allOk = true;
    for (const auto& path : paths)
    {
        const auto result = checkOne (path);
        allOk = allOk && result.ok;

        if (json)
        {
            nlohmann::ordered_json line = { { "path", path },
                                            { "ok", result.ok },
                                            { "name", result.kit.name },
                                            { "pads", result.kit.padCount },
                                            { "samples", result.kit.samples.size() } };
            // Credits only where the kit gives them, so that a line without them reads as it always did.
            for (const auto& [key, value] :
                 { std::pair{ "author", &result.kit.author }, std::pair{ "license", &result.kit.license },
                   std::pair{ "url", &result.kit.url } })
                if (!value->empty())
                    line[key] = *value;
            line["errors"] = result.errors;
            std::cout << line.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        }
        else if (result.ok)
        {
            std::cout << printable (path) << ": ok, \"" << printable (result.kit.name) << "\", "
                      << counted ((size_t) result.kit.padCount, "pad") << ", "
                      << counted (result.kit.samples.size(), "sample") << "\n";
            // The credits, when the kit gives any, on a line of their own below.
            std::string credits;
            for (const auto& [label, value] :
                 { std::pair{ "by", &result.kit.author }, std::pair{ "license", &result.kit.license },
                   std::pair{ "url", &result.kit.url } })
                if (!value->empty())
                    credits += std::string (credits.empty() ? "  " : ", ") + label + " \"" + printable (*value) + "\"";
            if (!credits.empty())
                std::cout << credits << "\n";
        }
        else
        {
            // Keys and values quoted in the messages come from the file: escaped, they cannot forge a line.
            std::cout << printable (path) << ": " << counted (result.errors.size(), "problem") << "\n";
            for (const auto& e : result.errors)
                std::cout << printable (e) << "\n";
        }
    }
    std::cout.flush();
    return allOk ? 0 : 1;
}

} // namespace vk::cli
