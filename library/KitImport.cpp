// The common half of every foreign import: choosing pads, placing velocities, decoding and writing samples,
// writing kit.json, and the dispatch by kind of source.
#include "KitImport.h"

#include "AudioDecode.h"
#include "HydrogenKit.h"
#include "KitArchive.h"
#include "Package.h"
#include "SafeFile.h"
#include "SafeJson.h"
#include "SfzKit.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <map>
#include <new>
#include <set>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace vk
{
namespace
{

// The notes and errors further down spell these limits out as text, so a changed value needs its
// message changed too.
constexpr int kMaxPads = 8;
constexpr int kMaxLayers = 4;
constexpr int kMaxFiles = 16;
constexpr int kMaxChokeGroups = 8;
// Applied to the WAV files as written, which can be far larger than the compressed samples they
// come from.
constexpr std::int64_t kMaxKitBytes = 536870912;

std::string quoted (const std::string& s) { return "\"" + s + "\""; }

// Text for kit.json without control characters, which juce::JSON would write as escapes JSON does not have.
juce::String jsonText (const std::string& s)
{
    // Decoding stops at a NUL byte and expects valid UTF-8, which isUtf8Text establishes for text
    // from the readers.
    auto text = juce::String::fromUTF8 (s.c_str());
    juce::String out;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        // Steps by whole characters, so only real control characters become spaces: "Kit", a tab
        // and "A" give "Kit A", and accented letters stay intact.
        const auto c = p.getAndAdvance();
        out += (c < 0x20 || c == 0x7F) ? (juce::juce_wchar) ' ' : c;
    }
    return out;
}

std::string describePad (const ImportedPad& pad)
{
    return "instrument " + quoted (pad.name) + (pad.note >= 0 ? " (note " + std::to_string (pad.note) + ")" : "");
}

// A file name the kit format takes: letters, digits, '-', '_' and '.', ending in .wav in lower case.
std::string safeStem (const std::string& name)
{
    // Drops folders and extension: "Kicks/Kick 1.flac" gives "Kick 1", which the loop below turns
    // into "Kick_1". Different names can end up equal, which writeImportedKit settles with a
    // number.
    auto stem = juce::File::createFileWithoutCheckingPath (juce::String::fromUTF8 (name.c_str()))
                    .getFileNameWithoutExtension()
                    .toStdString();
    std::string out;
    for (const unsigned char c : stem)
        out += (std::isalnum (c) || c == '-' || c == '_' || c == '.') ? (char) c : '_';
    if (out.size() > 80)
        out.resize (80);
    // A leading dot would make the copy a hidden file. Removing dots can leave nothing, hence the
    // fallback name.
    while (!out.empty() && out[0] == '.')
        out.erase (0, 1);
    return out.empty() ? "sample" : out;
}

// Brings a value into the range kit.json takes and records the change: a level of 2.5 for 0 to 2
// is kept as 2, with a note. A value within the range passes without one.
double clampNoted (double value, double low, double high, const std::string& what, std::vector<std::string>& notes)
{
    // NaN would slip through both comparisons below. NaN and the infinities become the low end,
    // which is in range and so adds no note.
    if (!std::isfinite (value))
        value = low;
    if (value < low || value > high)
    {
        const auto kept = std::clamp (value, low, high);
        notes.push_back (what + ": " + juce::String (value, 3).toStdString() + " is outside "
                         + juce::String (low, 0).toStdString() + " to " + juce::String (high, 0).toStdString() + ", "
                         + juce::String (kept, 3).toStdString() + " is kept");
        return kept;
    }
    return value;
}

// Looks in the folder itself before its subfolders, so the file nearest the top of a branch wins.
// With depth 2 it reaches folders two levels down, for archives that wrap the kit in a folder of
// its own.
juce::File findHydrogenKitXml (const juce::File& folder, int depth)
{
    const auto xml = folder.getChildFile ("drumkit.xml");
    if (xml.existsAsFile())
        return xml;
    if (depth <= 0)
        return {};
    for (const auto& sub :
         folder.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no))
        if (const auto found = findHydrogenKitXml (sub, depth - 1); found != juce::File())
            return found;
    return {};
}

// A private temporary folder (mkdtemp), removed with this object.
struct ScratchFolder
{
    // Stays an empty File when the folder could not be made. The user of this object must test for
    // that.
    juce::File folder;
    ScratchFolder()
    {
        // mkdtemp replaces the six X in place, so it needs this writable copy of the path, which
        // afterwards holds the real name.
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("vortaki-import-XXXXXX")
                           .getFullPathName()
                           .toStdString();
        if (::mkdtemp (pattern.data()) != nullptr)
            folder = juce::File (juce::String::fromUTF8 (pattern.c_str()));
    }
    ~ScratchFolder()
    {
        if (folder != juce::File())
            folder.deleteRecursively();
    }
};

} // namespace

// Decodes each sequence by its lead byte, gathers six bits from each following byte, then checks
// that the code needed that length. E2 82 AC gives 0x20AC and passes. An empty text is valid.
bool isUtf8Text (const char* text, size_t size)
{
    const auto* s = reinterpret_cast<const unsigned char*> (text);
    const auto* end = s + size;
    while (s < end)
    {
        const unsigned lead = *s++;
        if (lead == 0)
            return false;
        if (lead < 0x80)
            continue;
        // extra is the number of bytes still to come, lowest the smallest code that needs a
        // sequence of this length.
        int extra;
        std::uint32_t code, lowest;
        if ((lead & 0xE0) == 0xC0)
            extra = 1, code = lead & 0x1F, lowest = 0x80;
        else if ((lead & 0xF0) == 0xE0)
            extra = 2, code = lead & 0x0F, lowest = 0x800;
        else if ((lead & 0xF8) == 0xF0)
            extra = 3, code = lead & 0x07, lowest = 0x10000;
        else
            return false;
        // A sequence cut off by the end of the text must be refused before the loop reads its
        // missing bytes.
        if (end - s < extra)
            return false;
        for (; extra > 0; --extra, ++s)
        {
            if ((*s & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (*s & 0x3F);
        }
        // C0 AE would decode to 0x2E, a '.', but lies below 0x80 and is refused as overlong.
        // Surrogates and codes past 0x10FFFF are not characters of UTF-8 either.
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
    }
    return true;
}

KitSourceKind kitSourceKind (const juce::File& source)
{
    // Folders are judged first and by content, so a folder whose name ends in .sfz is not taken
    // for an SFZ file.
    if (source.isDirectory())
        return source.getChildFile ("drumkit.xml").existsAsFile() ? KitSourceKind::hydrogenFolder
                                                                  : KitSourceKind::unknown;
    if (source.hasFileExtension (".vortaki"))
        return KitSourceKind::package;
    if (source.hasFileExtension (".h2drumkit"))
        return KitSourceKind::hydrogenArchive;
    if (source.hasFileExtension (".sfz"))
        return KitSourceKind::sfz;
    if (source.getFileName().equalsIgnoreCase ("drumkit.xml"))
        return KitSourceKind::hydrogenXml;
    return KitSourceKind::unknown;
}

// Each inner list holds the notes that can fill one role, and the outer order is the priority.
// There are more roles than pads, so in a kit that fills them all the first eight win, down to
// note 43, and hand claps (39) or side stick (37) are left out.
std::vector<std::vector<int>> drumRoles()
{
    return { { 35, 36 }, { 38, 40 }, { 42, 44 }, { 46 }, { 49, 57 }, { 51, 59 }, { 41 },
             { 43 },     { 45 },     { 47 },     { 48 }, { 50 },     { 39 },     { 37 } };
}

std::vector<ImportedPad> choosePads (ImportedKit& kit)
{
    // Done before the roles are matched, so a pad without a note can fill one: position 0 becomes
    // note 36, a bass drum. A position of 100 would give 136 and is held at 127. The change is
    // made in kit itself, so the messages show the assigned note.
    for (auto& pad : kit.pads)
        if (pad.note < 0 || pad.note > 127)
            pad.note = std::clamp (36 + pad.position, 0, 127);

    std::vector<bool> taken (kit.pads.size(), false);
    std::vector<size_t> order;
    // The break lets each role take one pad. A second bass drum waits for the next pass, where it
    // competes with the other leftovers in kit order.
    for (const auto& role : drumRoles())
        for (size_t i = 0; i < kit.pads.size() && order.size() < kMaxPads; ++i)
            if (!taken[i] && std::find (role.begin(), role.end(), kit.pads[i].note) != role.end())
            {
                taken[i] = true;
                order.push_back (i);
                break;
            }
    for (size_t i = 0; i < kit.pads.size(); ++i)
        if (!taken[i] && order.size() < kMaxPads)
        {
            taken[i] = true;
            order.push_back (i);
        }
    for (size_t i = 0; i < kit.pads.size(); ++i)
        if (!taken[i])
            kit.notes.push_back (describePad (kit.pads[i]) + ": not carried over (a kit has at most 8 pads)");

    std::vector<ImportedPad> chosen;
    std::set<int> used;
    // Pads settle their notes in order of choice, so an earlier one keeps its note. Of two pads on
    // 36 the second moves to 37, and a later pad whose own note is 37 then has to move as well.
    for (const auto i : order)
    {
        auto pad = kit.pads[i];
        if (used.count (pad.note) != 0)
        {
            int free = 36;
            // Wraps from 127 to 0. It always ends, because at most 7 of the 128 notes are in use
            // at this point.
            while (used.count (free) != 0)
                free = (free + 1) % 128;
            // Written before pad.note changes, so the message names the note the pad had.
            kit.notes.push_back (describePad (pad) + ": its note is another pad's, it plays on "
                                 + std::to_string (free));
            pad.note = free;
        }
        used.insert (pad.note);
        chosen.push_back (std::move (pad));
    }
    return chosen;
}

// A nearest-velocity choice switches halfway between two neighbouring points, so each boundary has
// to be the midpoint of the points beside it. The first attempt places one point per range under
// that rule; if no such set fits, inner ranges get a point near each end.
std::vector<std::vector<double>> velocityPoints (const std::vector<std::pair<double, double>>& ranges)
{
    const auto n = ranges.size();
    std::vector<std::vector<double>> points (n);
    if (n == 0)
        return points;
    // With no neighbour to compete with, any point works, and the middle of the range is taken.
    if (n == 1)
    {
        points[0] = { std::clamp ((ranges[0].first + ranges[0].second) / 2, 0.0, 1.0) };
        return points;
    }

    // The cells: range i is chosen between boundary i-1 and boundary i.
    std::vector<double> boundary (n - 1);
    // A gap or an overlap between two ranges is split evenly: ranges ending at 0.4 and starting at
    // 0.5 meet at 0.45.
    for (size_t i = 0; i + 1 < n; ++i)
        boundary[i] = (ranges[i].second + ranges[i + 1].first) / 2;
    // The outermost cells end at their ranges' own limits. min and max keep a cell from turning
    // inside out when overlapping ranges put the boundary beyond such a limit.
    const auto cellLow = [&] (size_t i) { return i == 0 ? std::min (ranges[0].first, boundary[0]) : boundary[i - 1]; };
    const auto cellHigh = [&] (size_t i)
    { return i + 1 == n ? std::max (ranges[n - 1].second, boundary[n - 2]) : boundary[i]; };

    // One point per cell, each the mirror of the last about their boundary: point i = sign * t + offset.
    double lowT = -1e9, highT = 1e9, sign = 1, offset = 0;
    // All points follow from the first one, t, so each cell becomes an interval for t and the loop
    // intersects them. For ranges 0 to 0.5 and 0.5 to 1, the second point is 1 - t, and both cells
    // allow t from 0 to 0.5.
    for (size_t i = 0; i < n; ++i)
    {
        // The mirror of p about b is 2b - p, which flips the sign of t and turns the offset into
        // 2b minus the old one.
        if (i > 0)
            sign = -sign, offset = 2 * boundary[i - 1] - offset;
        // Solves sign * t + offset for t at both ends of the cell. Multiplying by the sign equals
        // dividing by it, and a negative sign swaps the ends, hence min and max below.
        const double a = (cellLow (i) - offset) * sign, b = (cellHigh (i) - offset) * sign;
        lowT = std::max (lowT, std::min (a, b));
        highT = std::min (highT, std::max (a, b));
    }
    constexpr double kMargin = 1e-4; // a point on a boundary would tie
    if (highT - lowT > 2 * kMargin)
    {
        // The middle of the allowed interval stays furthest from ties. In the example t is 0.25,
        // which gives the points 0.25 and 0.75. The mirroring restarts from the first cell.
        const double t = (lowT + highT) / 2;
        sign = 1, offset = 0;
        for (size_t i = 0; i < n; ++i)
        {
            if (i > 0)
                sign = -sign, offset = 2 * boundary[i - 1] - offset;
            points[i] = { std::clamp (sign * t + offset, 0.0, 1.0) };
        }
        return points;
    }

    // Two points per inner cell, a pair mirrored about each boundary at a quarter of the narrower cell.
    for (size_t i = 0; i + 1 < n; ++i)
    {
        // Ranges 0 to 0.1, 0.1 to 0.9 and 0.9 to 1 allow no common t. Here d is 0.1 / 4 = 0.025 at
        // both boundaries, giving 0.075 for the first range, 0.125 and 0.875 for the middle one
        // and 0.925 for the last.
        const double d = std::min (cellHigh (i) - cellLow (i), cellHigh (i + 1) - cellLow (i + 1)) / 4;
        points[i].push_back (std::clamp (boundary[i] - d, 0.0, 1.0));
        points[i + 1].insert (points[i + 1].begin(), std::clamp (boundary[i] + d, 0.0, 1.0));
    }
    // A cell without width has d = 0 on both sides, so its two points coincide and one is enough.
    for (auto& p : points)
        p.erase (std::unique (p.begin(), p.end()), p.end());
    return points;
}

// Works in one pass over the chosen pads, writing samples as they are met and building the JSON
// beside them, with kit.json last. An unreadable sample costs only itself, and its layer or pad if
// nothing else is left there, while a failed write or an exceeded size ends the import and leaves
// the files already written.
bool writeImportedKit (ImportedKit& kit, const juce::File& folder, juce::String& error)
{
    auto pads = choosePads (kit);
    auto& notes = kit.notes;
    const auto root = folder.getFullPathName().toStdString();
    // Also fails when samples already exists, which holds the caller to an empty folder.
    if (::mkdir ((root + "/samples").c_str(), 0755) != 0)
    {
        error = "cannot write into " + folder.getFullPathName();
        return false;
    }

    std::map<std::tuple<std::string, double, double>, std::string> written; // decoded once per pitch and gain
    // badFiles keeps an unreadable file from being decoded and reported again for each pad that
    // uses it.
    std::set<std::string> badFiles, usedNames;
    std::map<int, int> chokeGroups;
    std::int64_t bytes = 0;
    juce::Array<juce::var> padList;

    for (auto& pad : pads)
    {
        const auto where = describePad (pad);
        juce::Array<juce::var> layerList;
        if ((int) pad.layers.size() > kMaxLayers)
        {
            for (size_t l = kMaxLayers; l < pad.layers.size(); ++l)
                notes.push_back (where + ": layer " + std::to_string (l + 1)
                                 + " not carried over (a pad has at most 4 layers)");
            pad.layers.resize (kMaxLayers);
        }
        for (auto& layer : pad.layers)
        {
            juce::Array<juce::var> fileList;
            for (const auto& file : layer.files)
            {
                // Tested before the limit, so files that could not be read do not use up the
                // layer's 16 places.
                if (badFiles.count (file.path) != 0)
                    continue;
                if (fileList.size() == kMaxFiles)
                {
                    notes.push_back (where + ": sample " + quoted (file.name)
                                     + " not carried over (a layer has at most 16 files)");
                    continue;
                }
                // Velocity is not part of the key: the same sample at two velocities shares one
                // copy, while another pitch or gain needs its own.
                const auto key = std::make_tuple (file.path, file.pitch, file.gain);
                auto found = written.find (key);
                if (found == written.end())
                {
                    // The pitch is carried by the rate in the copy's header: played at its own rate, it sounds
                    // shifted as a resampling sampler shifts it.
                    const double factor = std::pow (2.0, file.pitch / 12.0);
                    DecodedAudio audio;
                    std::string why;
                    // The limit is in seconds of the source, so it grows with the factor: an
                    // octave up (12 semitones, factor 2) reads 60 seconds, which play in 30.
                    if (!decodeAudioFile (file.path, audio, why, kMaxImportedSeconds * factor))
                    {
                        notes.push_back ("sample " + quoted (file.name) + ": " + why + ", left out");
                        badFiles.insert (file.path);
                        continue;
                    }
                    // 44100 Hz becomes 88200 an octave up and 22050 an octave down. Rates outside
                    // 8000 to 384000 are held at the limit, and comparing with the unclamped rate
                    // tells whether that happened.
                    const auto rate = std::clamp ((int) std::lround (audio.sampleRate * factor), 8000, 384000);
                    if (rate != (int) std::lround (audio.sampleRate * factor))
                        notes.push_back (
                            "sample " + quoted (file.name)
                            + ": its pitch shift is beyond what a sample rate can carry, it plays shifted less");
                    audio.sampleRate = rate;
                    if (audio.cut)
                        notes.push_back ("sample " + quoted (file.name)
                                         + ": longer than 30 seconds, cut at 30 seconds");
                    if (file.gain != 1.0)
                    {
                        for (auto& s : audio.samples)
                            s *= (float) file.gain;
                        audio.bitsPerSample = 32; // a gain above 1 must not clip, below 1 must not lose bits
                    }
                    // Added up before writing, so the file that would pass the limit is never
                    // created. A copy that is reused does not get here and counts once.
                    bytes += wavBytes (audio);
                    if (bytes > kMaxKitBytes)
                    {
                        error = "the kit is larger than 512 MB";
                        return false;
                    }
                    auto stem = safeStem (file.name);
                    auto name = "samples/" + stem + ".wav";
                    // Three different copies with the stem "Kick" become Kick.wav, Kick-2.wav and
                    // Kick-3.wav.
                    for (int n = 2; usedNames.count (name) != 0; ++n)
                        name = "samples/" + stem + "-" + std::to_string (n) + ".wav";
                    if (!writeWav (root + "/" + name, audio, why))
                    {
                        error = juce::String::fromUTF8 (("cannot write " + name + ": " + why).c_str());
                        return false;
                    }
                    usedNames.insert (name);
                    found = written.emplace (key, name).first;
                }
                // juce::var holds a counted reference to the object, so the raw new here needs no
                // delete once it is wrapped. The same goes for the objects below.
                auto* entry = new juce::DynamicObject();
                entry->setProperty ("file", juce::String::fromUTF8 (found->second.c_str()));
                // Six decimals keep the JSON short: one third is stored as 0.333333.
                entry->setProperty ("velocity", std::round (std::clamp (file.velocity, 0.0, 1.0) * 1e6) / 1e6);
                fileList.add (juce::var (entry));
            }
            // Goes on before the layer's objects are created, so no layer without files reaches
            // kit.json.
            if (fileList.isEmpty())
                continue;
            auto* source = new juce::DynamicObject();
            source->setProperty ("type", "sample");
            source->setProperty ("files", fileList);
            auto* l = new juce::DynamicObject();
            l->setProperty ("source", juce::var (source));
            const auto level = clampNoted (layer.level, 0, 4, where + ": layer level", notes);
            if (level != 1.0)
                l->setProperty ("level", level);
            layerList.add (juce::var (l));
        }
        // Skipped before the choke groups are numbered, so a dropped pad uses up no group.
        if (layerList.isEmpty())
        {
            notes.push_back (where + ": no sample could be read, not carried over");
            continue;
        }

        auto* p = new juce::DynamicObject();
        p->setProperty ("name", jsonText (pad.name));
        p->setProperty ("note", pad.note);
        p->setProperty ("level", clampNoted (pad.level, 0, 2, where + ": level", notes));
        if (pad.pan != 0)
            p->setProperty ("pan", clampNoted (pad.pan, -1, 1, where + ": pan", notes));
        if (pad.choke != 0)
        {
            // Groups get numbers in the order they are first met: source groups 5, 12 and 5 become
            // 1, 2 and 1. The size is read before the new entry goes in, hence the + 1.
            auto group = chokeGroups.find (pad.choke);
            if (group == chokeGroups.end() && (int) chokeGroups.size() < kMaxChokeGroups)
                group = chokeGroups.emplace (pad.choke, (int) chokeGroups.size() + 1).first;
            if (group != chokeGroups.end())
                p->setProperty ("choke", group->second);
            else
                notes.push_back (where + ": its mute group not carried over (a kit has at most 8 choke groups)");
        }
        if (pad.vary != 0)
            p->setProperty ("vary", clampNoted (pad.vary, 0, 1, where + ": vary", notes));
        p->setProperty ("velocity", clampNoted (pad.velocity, 0, 1, where + ": velocity", notes));
        p->setProperty ("layers", layerList);
        padList.add (juce::var (p));
    }
    if (padList.isEmpty())
    {
        error = "no instrument has a sample that could be read";
        return false;
    }

    auto* k = new juce::DynamicObject();
    k->setProperty ("vortaki", 1);
    k->setProperty ("id", jsonText (kit.id));
    k->setProperty ("name", jsonText (kit.name));
    if (!kit.description.empty())
        k->setProperty ("description", jsonText (kit.description));
    k->setProperty ("pads", padList);
    // Written after all samples, so a folder that holds kit.json also holds the files it names.
    if (!replaceFileAtomically (folder.getChildFile ("kit.json"), juce::JSON::toString (juce::var (k)) + "\n"))
    {
        error = "cannot write into " + folder.getFullPathName();
        return false;
    }
    return true;
}

// Reads the source into an ImportedKit and hands that to writeImportedKit. Notes are passed on
// even when reading or writing fails, so the caller can show what was found until then. Exceptions
// are left to convertSafely.
bool convertForeignKit (const juce::File& source, const juce::File& folder, std::vector<std::string>& notes,
                        juce::String& error)
{
    ImportedKit kit;
    bool read = false;
    switch (kitSourceKind (source))
    {
        case KitSourceKind::hydrogenFolder:
            read = readHydrogenKit (source.getChildFile ("drumkit.xml"), kit, error);
            break;
        case KitSourceKind::hydrogenXml:
            read = readHydrogenKit (source, kit, error);
            break;
        case KitSourceKind::hydrogenArchive:
        {
            // Must outlive writeImportedKit, which decodes the samples from paths inside this
            // folder. That is why this case writes the kit itself and returns instead of sharing
            // the end of the function.
            const ScratchFolder scratch;
            if (scratch.folder == juce::File())
            {
                error = "cannot make a temporary folder";
                return false;
            }
            if (!unpackKitArchive (source, scratch.folder, error))
                return false;
            const auto xml = findHydrogenKitXml (scratch.folder, 2);
            if (xml == juce::File())
            {
                error = "no drumkit.xml in " + source.getFileName();
                return false;
            }
            read = readHydrogenKit (xml, kit, error) && writeImportedKit (kit, folder, error);
            notes.insert (notes.end(), kit.notes.begin(), kit.notes.end());
            return read; // the samples are read before the scratch folder goes
        }
        case KitSourceKind::sfz:
            read = readSfzKit (source, kit, error);
            break;
        // importAnyKit sends both kinds to importKit and never gets here with them, but
        // unpackAnyKit does not sort them out first, so for it this is the answer.
        case KitSourceKind::package:
        case KitSourceKind::unknown:
            error = "not a kit Vortaki imports (.vortaki, .h2drumkit, a Hydrogen drumkit folder or drumkit.xml, .sfz)";
            return false;
    }
    // read comes first in the condition, so a kit that failed to read is not written and the
    // reader's error stays in place.
    const bool ok = read && writeImportedKit (kit, folder, error);
    notes.insert (notes.end(), kit.notes.begin(), kit.notes.end());
    return ok;
}

// The conversion as one step that fails with a reason: whatever a stranger's file makes the readers run into
// (memory above all) ends the import, never the host's thread that asked for it.
static bool convertSafely (const juce::File& source, const juce::File& folder, std::vector<std::string>& notes,
                           juce::String& error)
{
    // bad_alloc is itself a std::exception, so its handler has to stand first to give its own
    // message. Either handler then leads to the false at the end.
    try
    {
        return convertForeignKit (source, folder, notes, error);
    }
    catch (const std::bad_alloc&)
    {
        error = "not enough memory to read the kit";
    }
    catch (const std::exception& e)
    {
        error = "cannot read the kit: " + juce::String::fromUTF8 (e.what());
    }
    return false;
}

juce::File importAnyKit (const juce::File& source, std::vector<std::string>& notes, juce::String& error)
{
    // Anything not known as a Hydrogen or SFZ kit is a package, whatever its name, as import always took it.
    if (const auto kind = kitSourceKind (source); kind == KitSourceKind::package || kind == KitSourceKind::unknown)
        return importKit (source, error);
    // The conversion runs as a callback in the folder installKitFolder passes to it. Since
    // convertSafely turns standard exceptions into a reason, they do not unwind through the
    // installing code.
    return installKitFolder ([&] (const juce::File& folder, juce::String& why)
                             { return convertSafely (source, folder, notes, why); },
                             error);
}

bool unpackAnyKit (const juce::File& source, const juce::File& folder, std::vector<std::string>& notes,
                   juce::String& error)
{
    // mkdir refuses an existing path, so the removal on failure below can only hit the folder made
    // here. It creates no parent folders.
    if (::mkdir (folder.getFullPathName().toRawUTF8(), 0755) != 0)
    {
        error = "cannot unpack into " + folder.getFullPathName();
        return false;
    }
    if (!convertSafely (source, folder, notes, error))
    {
        folder.deleteRecursively();
        return false;
    }
    return true;
}

} // namespace vk
