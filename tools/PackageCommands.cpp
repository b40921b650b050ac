// vortaki export and import: kit packages from the command line, and the packages that check and render take.
#include "Commands.h"
#include "KitImport.h"
#include "Library.h"
#include "Package.h"
#include "SfzExport.h"
#include "UnpackedKit.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace vk::cli
{
namespace
{

const char* kExportUsage = "usage: vortaki export KITFOLDER FILE.vortaki\n"
                           "\n"
                           "Packs the kit in KITFOLDER (its kit.json, samples/ and source/) into one file\n"
                           "and prints the file's path. An existing FILE is replaced only once the new one\n"
                           "is complete.\n";

const char* kImportUsage = "usage: vortaki import FILE.vortaki\n"
                           "       vortaki import KIT.h2drumkit | HYDROGENKITFOLDER | drumkit.xml\n"
                           "       vortaki import KIT.sfz\n"
                           "\n"
                           "Checks a kit package, unpacks it into the user library and prints the new kit\n"
                           "folder's path. A kit of the same id already in the library (for a kit\n"
                           "without an id, of the same name and no id) is replaced; a folder holding\n"
                           "anything else is kept, and the new kit gets a folder name with a number.\n"
                           "A Hydrogen drumkit or an SFZ drum kit becomes a Vortaki kit the same way; what\n"
                           "cannot carry over is listed on standard error, one line each.\n";

const char* kExportSfzUsage = "usage: vortaki export-sfz KIT FOLDER\n"
                              "\n"
                              "Writes the kit (a folder or its kit.json) into FOLDER as an SFZ drum kit: NAME.sfz\n"
                              "and samples/. Sample pads keep their files; every other pad is bounced to WAV\n"
                              "one-shots at 5 velocities. Prints the .sfz file's path. An existing FOLDER is\n"
                              "replaced only once the new one is complete.\n";

// Resolves an argument against the working directory: getChildFile returns an absolute path
// unchanged and joins a relative one, so "kits/a" typed in /home/me becomes /home/me/kits/a.
juce::File fromArgument (const std::string& arg)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (arg.c_str()));
}

// Splits --help from the positional arguments; returns -1 to go on, else the exit status.
int positional (const Args& args, const char* usage, const char* name, size_t wanted, Args& out)
{
    for (const auto& a : args)
    {
        // Arguments are judged in order, so the first option met decides: "--help --foo" prints
        // the usage and gives 0, while "--foo --help" gives 2.
        if (a == "--help" || a == "-h")
        {
            std::fputs (usage, stdout);
            return 0;
        }
        // A lone "-" passes as a positional argument. A path that itself starts with a dash has to
        // be written as "./-kit".
        if (a.size() > 1 && a[0] == '-')
        {
            std::fprintf (stderr, "vortaki %s: unknown option '%s'\n%s", name, a.c_str(), usage);
            return 2;
        }
        out.push_back (a);
    }
    // The count must match exactly, so callers can index out[0] to out[wanted - 1] without a check
    // once this returns -1.
    if (out.size() != wanted)
    {
        std::fprintf (stderr, "vortaki %s: %s\n%s", name,
                      out.size() < wanted ? "too few arguments" : "too many arguments", usage);
        return 2;
    }
    return -1;
}

// Looks at the spelling alone, in either case: "A.VORTAKI" matches whether or not it exists, and
// so does a folder of that name.
bool isPackagePath (const std::string& path)
{
    return juce::String::fromUTF8 (path.c_str()).endsWithIgnoreCase (".vortaki");
}

} // namespace

int exportPackage (const Args& args)
{
    Args paths;
    if (const int status = positional (args, kExportUsage, "export", 2, paths); status >= 0)
        return status;

    // Kept in a variable because the resolved path is printed at the end: standard output carries
    // just that absolute path, which a script can capture, and errors go to standard error.
    const auto target = fromArgument (paths[1]);
    juce::String error;
    if (!vk::exportKit (fromArgument (paths[0]), target, error))
    {
        std::fprintf (stderr, "vortaki export: %s\n", error.toRawUTF8());
        return 1;
    }
    std::cout << target.getFullPathName() << "\n";
    return 0;
}

int importPackage (const Args& args)
{
    Args paths;
    if (const int status = positional (args, kImportUsage, "import", 1, paths); status >= 0)
        return status;

    juce::String error;
    std::vector<std::string> notes;
    const auto folder = vk::importAnyKit (fromArgument (paths[0]), notes, error);
    // Printed before the result is tested, so that notes gathered by an import that then fails are
    // still shown.
    for (const auto& note : notes)
        std::fprintf (stderr, "vortaki import: %s\n", note.c_str());
    if (folder == juce::File())
    {
        std::fprintf (stderr, "vortaki import: %s\n", error.toRawUTF8());
        return 1;
    }
    std::cout << folder.getFullPathName() << "\n";
    return 0;
}

int exportSfzKit (const Args& args)
{
    Args paths;
    if (const int status = positional (args, kExportSfzUsage, "export-sfz", 2, paths); status >= 0)
        return status;

    // The kit may be given as its kit.json; the exporter is handed the folder around it.
    auto kit = fromArgument (paths[0]);
    if (kit.getFileName() == "kit.json")
        kit = kit.getParentDirectory();
    juce::String error;
    std::vector<std::string> notes;
    const auto sfz = vk::exportSfz (kit, fromArgument (paths[1]), notes, error);
    for (const auto& note : notes)
        std::fprintf (stderr, "vortaki export-sfz: %s\n", note.c_str());
    if (sfz == juce::File())
    {
        std::fprintf (stderr, "vortaki export-sfz: %s\n", error.toRawUTF8());
        return 1;
    }
    std::cout << sfz.getFullPathName() << "\n";
    return 0;
}

// Leaves kitPath at the path as given unless an unpack succeeds, when it becomes the unpacked
// folder. After a failure kitPath still names the source and problem holds the reason, so problem
// has to be looked at before kitPath is used.
UnpackedKit::UnpackedKit (const std::string& path)
    : kitPath (path)
{
    // A kit folder may itself be named *.vortaki; a Hydrogen kit folder holds drumkit.xml instead of kit.json.
    const auto source = fromArgument (path);
    const auto kind = vk::kitSourceKind (source);
    // A folder with its own kit.json is never foreign, whatever else it holds. For a source that
    // is a file, the child lookup finds nothing, so its kind alone decides.
    const bool foreign = kind != vk::KitSourceKind::package && kind != vk::KitSourceKind::unknown
                         && !source.getChildFile ("kit.json").existsAsFile();
    // Sources usable in place end here: a file "a.vortaki" goes on to be unpacked, a folder
    // "a.vortaki" with a kit.json does not, and an unknown kind without that suffix keeps its
    // path.
    if (!foreign && (!isPackagePath (path) || source.isDirectory()))
        return;

    // A private folder of its own in the system's temporary folder: never the library, never a guessable name.
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("vortaki-kit-XXXXXX")
                       .getFullPathName()
                       .toStdString();
    // mkdtemp overwrites the six X characters in place, so it needs the string's writable buffer,
    // and creates the folder with access for the current user only.
    if (::mkdtemp (pattern.data()) == nullptr)
    {
        problem = "cannot make a temporary folder for " + path;
        return;
    }
    // Recorded before unpacking starts, so the destructor also removes what a failed unpack leaves
    // behind.
    temporaryFolder = pattern;

    // Unpacking goes to a child that does not exist yet, inside the folder just made.
    const auto folder = juce::File (juce::String::fromUTF8 (temporaryFolder.c_str())).getChildFile ("kit");
    juce::String error;
    // Both branches are negated, so a true condition means failure. Only the foreign conversion
    // can add to conversionNotes.
    if (foreign ? !vk::unpackAnyKit (source, folder, conversionNotes, error)
                : !vk::unpackPackage (source, folder, error))
        problem = error.toStdString();
    else
        kitPath = folder.getFullPathName().toStdString();
}

// The unpacked files live as long as this object, so a kitPath taken from it must not be read
// afterwards. An empty temporaryFolder means none was made, and the user's own kit is left alone.
UnpackedKit::~UnpackedKit()
{
    if (!temporaryFolder.empty())
        juce::File (juce::String::fromUTF8 (temporaryFolder.c_str())).deleteRecursively();
}

} // namespace vk::cli
