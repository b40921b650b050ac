// The drum subset of SFZ. The text is preprocessed first (comments, #define, #include), then read as headers
// and opcodes; a region takes its opcodes from the <control>, <global>, <master> and <group> above it. Each
// key a region plays becomes a pad; the regions of a key become its files, those a hit plays together its
// layers, and those a hit chooses between (velocity, round robin, random) the files of one layer.
#include "SfzKit.h"

#include "SafeFile.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

namespace vk
{
namespace
{

// All the text the includes of one kit bring in together, and the regions read from it.
constexpr size_t kMaxTotalBytes = 16u << 20;
// A region without keys is placed on all 128 of them, so this also bounds the placements made
// later: 8192 regions on 128 keys are about a million.
constexpr size_t kMaxRegions = 8192;
// Counts the distinct names held. Once the table is full, a #define of a name already in it fails
// as well.
constexpr size_t kMaxDefines = 1024;
// What one #define, or one opcode's value, may grow to once the definitions in it are put in: each definition
// carries the expansion of those before it, so a few lines could otherwise ask for gigabytes.
constexpr size_t kMaxSubstitutedBytes = 64u << 10;

using Opcodes = std::map<std::string, std::string>;

// What the stages of one import share. preprocess fills `defines` while it flattens the text; the
// opcode loop then uses the same table through substitute, and the sample lookup uses resolve. It
// must therefore outlive the preprocessing, and one Reader serves one kit.
struct Reader
{
    juce::File folder;
    // Empty when the folder's path could not be resolved; resolve then refuses each name it is
    // given.
    std::string root; // the real path of the kit's folder
    // This and `error` refer to the caller's objects, so what is written here reaches the caller
    // even when the import stops early.
    std::vector<std::string>& notes;
    juce::String& error;
    // Keyed by the name with its leading '$', as substitute compares it with the text.
    std::map<std::string, std::string> defines;
    // Headers (kept with their angle brackets) and opcodes already mentioned in `notes`, so that
    // one used in hundreds of regions is noted once.
    std::set<std::string> unsupported;
    // Grows by the raw size of each text handed to preprocess and is not lowered again, so a file
    // included ten times counts ten times.
    size_t totalBytes = 0;
    // Mutable because substitute is const. It is not reset, so whoever calls substitute has to
    // test it straight afterwards and give up.
    mutable bool expandedTooFar = false; // a substitution reached kMaxSubstitutedBytes

    // Comments removed, #define applied and #include expanded in place; false on an error.
    bool preprocess (const std::string& text, int depth, std::string& out)
    {
        totalBytes += text.size();
        if (totalBytes > kMaxTotalBytes)
            return fail ("the SFZ text with its includes is larger than 16 MB");
        if (!isUtf8Text (text.data(), text.size()))
            return fail ("not UTF-8 text (save the file as UTF-8)");
        size_t i = 0;
        while (i < text.size())
        {
            if (text.compare (i, 2, "//") == 0)
            {
                // The line break itself stays in the text, because it is what ends a `sample`
                // value that has no opcode after it.
                while (i < text.size() && text[i] != '\n')
                    ++i;
            }
            else if (text.compare (i, 2, "/*") == 0)
            {
                // A block comment that is not closed runs to the end of the text. The space put in
                // its place keeps the words on both sides apart.
                const auto end = text.find ("*/", i + 2);
                i = end == std::string::npos ? text.size() : end + 2;
                out += ' ';
            }
            else if (text[i] == '#' && (text.compare (i, 7, "#define") == 0 || text.compare (i, 8, "#include") == 0))
            {
                auto end = text.find ('\n', i);
                if (end == std::string::npos)
                    end = text.size();
                const auto line = juce::String::fromUTF8 (text.data() + i, (int) (end - i)).trim();
                i = end;
                // Quotes count as grouping here, so an #include name with spaces stays one word;
                // the quotes remain on it and are taken off below.
                auto words = juce::StringArray::fromTokens (line, " \t\r", "\"");
                words.removeEmptyStrings();
                if (words[0] == "#define")
                {
                    // An incomplete #define, or one whose name lacks the '$', is passed over
                    // without an error. Words after the value are ignored.
                    if (words.size() < 3 || !words[1].startsWithChar ('$'))
                        continue;
                    if (defines.size() >= kMaxDefines)
                        return fail ("too many #define lines");
                    // The value is expanded now, with the definitions made so far, and stored
                    // finished. With $A as 1, `#define $B $A2` stores 12, unless a $A2 is defined
                    // too.
                    defines[words[1].toStdString()] = substitute (words[2].toStdString());
                    if (expandedTooFar)
                        return fail ("a #define grows past 64 KB once the definitions in it are put in");
                }
                else
                {
                    // This also turns a file that includes itself into an error instead of endless
                    // recursion.
                    if (depth >= kMaxSfzIncludeDepth)
                        return fail ("#include nested more than " + std::to_string (kMaxSfzIncludeDepth) + " deep");
                    // The name is taken from the kit's folder at any depth, not from the folder of
                    // the file that includes it.
                    const auto name = substitute (words[1].unquoted().replaceCharacter ('\\', '/').toStdString());
                    if (expandedTooFar)
                        return fail ("an #include's name grows past 64 KB once the definitions in it are put in");
                    std::string included;
                    // readInside has put its reason in `error`; it is read into the longer message
                    // before fail overwrites it.
                    if (!readInside (name, kMaxSfzBytes, included))
                        return fail ("#include \"" + name + "\": " + error.toStdString());
                    // The included text goes into the same `out` at this point, and its
                    // definitions stay in force after it. On false the message is already set.
                    if (!preprocess (included, depth + 1, out))
                        return false;
                }
            }
            else
                out += text[i++];
        }
        return true;
    }

    // Replaces each defined $name in `s` in a single pass. A '$' that starts no known name is
    // copied as it is. When the bound would be passed, it sets expandedTooFar and returns the part
    // built so far, which callers must not use.
    std::string substitute (std::string s) const
    {
        if (s.find ('$') == std::string::npos)
            return s;
        // Longest names first, so that $KICK2 is not read as $KICK followed by 2.
        std::vector<std::pair<std::string, std::string>> byLength (defines.begin(), defines.end());
        std::sort (byLength.begin(), byLength.end(),
                   [] (const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
        std::string out;
        for (size_t i = 0; i < s.size();)
        {
            bool replaced = false;
            if (s[i] == '$')
                for (const auto& [name, value] : byLength)
                    if (s.compare (i, name.size(), name) == 0)
                    {
                        // Tested before appending, so the oversized string is not built first.
                        if (out.size() + value.size() > kMaxSubstitutedBytes)
                        {
                            expandedTooFar = true;
                            return out;
                        }
                        out += value; // values are not substituted again, and their growth is bounded above
                        i += name.size();
                        replaced = true;
                        break;
                    }
            if (!replaced)
                out += s[i++];
        }
        return out;
    }

    // A file named relative to the kit's folder, read only when it lies inside it.
    bool readInside (const std::string& name, std::uint64_t maxBytes, std::string& out)
    {
        const auto path = resolve (name);
        if (path.empty())
            return false;
        const auto status = readRegularFile (path, maxBytes, out);
        if (status != FileRead::ok)
        {
            error = juce::String (describe (status, maxBytes));
            return false;
        }
        return true;
    }

    // Turns a name from the SFZ, of an include or a sample, into a real path below `root`. The
    // comparison is made on the resolved path, so `../other/kick.wav` is judged by where it leads.
    // An empty result comes with a reason in `error`; success leaves `error` untouched.
    std::string resolve (const std::string& name)
    {
        const auto resolved = realPath (root + "/" + name);
        if (resolved.empty())
            error = "cannot open";
        else if (root.empty() || !isBelow (resolved, root))
        {
            error = "outside the kit's folder";
            return {};
        }
        return resolved;
    }

    // Returns false so that a caller can set the message and leave in one statement.
    bool fail (const std::string& why)
    {
        error = juce::String::fromUTF8 (why.c_str());
        return false;
    }
};

// A MIDI note as a number (0-127) or a name (c4 is 60, c#4 and db4 61); -1 when it is neither.
int parseKey (const std::string& text)
{
    if (text.empty())
        return -1;
    if (std::isdigit ((unsigned char) text[0]) || text[0] == '-')
    {
        const auto s = juce::String (text);
        // At most four characters, so the conversion below cannot overflow. A negative number such
        // as -1 gets through here and is turned away by the range test.
        if (!s.substring (s[0] == '-' ? 1 : 0).containsOnly ("0123456789") || s.length() > 4)
            return -1;
        const int v = s.getIntValue();
        return v >= 0 && v <= 127 ? v : -1;
    }
    static const int semitone[] = { 9, 11, 0, 2, 4, 5, 7 }; // a b c d e f g
    const char letter = (char) std::tolower ((unsigned char) text[0]);
    if (letter < 'a' || letter > 'g')
        return -1;
    int note = semitone[letter - 'a'];
    size_t i = 1;
    // A 'b' is a flat only when something follows it; the first letter has been consumed already,
    // so b4 is the note B and bb4 its flat. The note may leave 0-11 here: cb4 gives -1, which the
    // octave sum turns into 59.
    if (i < text.size() && text[i] == '#')
        ++note, ++i;
    else if (i < text.size() && text[i] == 'b' && i + 1 < text.size())
        --note, ++i;
    const auto octave = juce::String (text.substr (i));
    if (octave.isEmpty() || !octave.substring (octave[0] == '-' ? 1 : 0).containsOnly ("0123456789")
        || octave.length() > 3)
        return -1;
    // Octave -1 starts at note 0, hence the +1: c4 is (4 + 1) * 12 + 0 = 60, and g9 is 10 * 12 + 7
    // = 127, the highest accepted.
    const int v = (octave.getIntValue() + 1) * 12 + note;
    return v >= 0 && v <= 127 ? v : -1;
}

// `otherwise` stands in for an opcode that is absent or not finite. Text that is no number reads
// as 0, not as `otherwise`.
double number (const Opcodes& op, const char* name, double otherwise)
{
    const auto it = op.find (name);
    if (it == op.end())
        return otherwise;
    const double v = juce::String (it->second).getDoubleValue();
    return std::isfinite (v) ? v : otherwise;
}

// The opcode loop drops whatever is not listed here, so an opcode has to be added to this set
// before code further down can find it in a region.
const std::set<std::string>& supportedOpcodes()
{
    static const std::set<std::string> names{ "sample",          "default_path",   "key",    "lokey", "hikey",
                                              "pitch_keycenter", "pitch_keytrack", "lovel",  "hivel", "seq_length",
                                              "seq_position",    "lorand",         "hirand", "group", "off_by",
                                              "volume",          "amplitude",      "pan",    "tune",  "transpose",
                                              "amp_veltrack",    "trigger" };
    return names;
}

struct Region
{
    // While the region is being read, its own opcodes; after endRegion, those merged with the
    // levels above it.
    Opcodes op;
    int order = 0;
};

} // namespace

// Reads the main file and hands its text on. The file's own folder becomes the root that includes
// and samples must lie in, and its name without extension names the kit.
bool readSfzKit (const juce::File& sfzFile, ImportedKit& kit, juce::String& error)
{
    std::string text;
    const auto status = readRegularFile (sfzFile.getFullPathName().toStdString(), kMaxSfzBytes, text);
    if (status != FileRead::ok)
    {
        error = sfzFile.getFileName() + ": " + juce::String (describe (status, kMaxSfzBytes));
        return false;
    }
    return readSfzKitText (text, sfzFile.getParentDirectory(), sfzFile.getFileNameWithoutExtension().toStdString(), kit,
                           error);
}

// Works in stages: flatten the text, split it into regions with inherited opcodes, place the
// regions on keys, join the choke groups, then build a pad for each key. `kit` should come in
// empty, since pads and notes are appended; after a failure it may already hold a name and notes.
bool readSfzKitText (const std::string& text, const juce::File& folder, const std::string& name, ImportedKit& kit,
                     juce::String& error)
{
    kit.name = name.empty() ? "SFZ kit" : name;
    kit.id = "sfz-" + kit.name;
    // The values follow the order of Reader's fields, so a field moved or inserted there has to be
    // matched here.
    Reader reader{ folder, realPath (folder.getFullPathName().toStdString()), kit.notes, error, {}, {}, 0 };
    std::string flat;
    if (!reader.preprocess (text, 0, flat))
        return false;

    // Headers and opcodes. A value runs to the next opcode or header; only `sample` may hold spaces.
    Opcodes control, global, master, group;
    // Where the next opcode is stored. Null before the first header and under an unknown one,
    // whose opcodes are thus dropped.
    Opcodes* current = nullptr;
    std::vector<Region> regions;
    // Completes the region being read, if there is one. It must run before `current` moves on and
    // before a new header clears an outer level, as the region inherits what those levels hold at
    // this moment.
    const auto endRegion = [&]
    {
        if (current != nullptr && !regions.empty() && current == &regions.back().op)
        {
            Opcodes merged = control;
            // From the outermost level to the innermost, each overwriting the one before: a volume
            // in both <group> and <region> ends as the region's.
            for (const auto* level : { &global, &master, &group, current })
                for (const auto& [k, v] : *level)
                    merged[k] = v;
            regions.back().op = std::move (merged);
        }
    };
    for (size_t i = 0; i < flat.size();)
    {
        const char c = flat[i];
        if (std::isspace ((unsigned char) c))
        {
            ++i;
            continue;
        }
        if (c == '<')
        {
            const auto end = flat.find ('>', i);
            if (end == std::string::npos)
                return reader.fail ("a header without its closing '>'");
            const auto header = flat.substr (i + 1, end - i - 1);
            i = end + 1;
            endRegion();
            current = nullptr;
            if (header == "control")
                current = &(control = {});
            else if (header == "global")
                global = {}, master = {}, group = {}, current = &global;
            else if (header == "master")
                master = {}, group = {}, current = &master;
            else if (header == "group")
                group = {}, current = &group;
            else if (header == "region")
            {
                if (regions.size() >= kMaxRegions)
                    return reader.fail ("more than " + std::to_string (kMaxRegions) + " regions");
                // Growing the vector may move the regions, so `current` is taken afresh from the
                // new last element; the previous region was closed above.
                regions.push_back ({ {}, (int) regions.size() });
                current = &regions.back().op;
            }
            else if (reader.unsupported.insert ("<" + header + ">").second)
                kit.notes.push_back ("header <" + header + "> not carried over");
            continue;
        }

        size_t eq = i;
        while (eq < flat.size() && flat[eq] != '=' && !std::isspace ((unsigned char) flat[eq]) && flat[eq] != '<')
            ++eq;
        if (eq >= flat.size() || flat[eq] != '=')
        {
            i = eq + 1; // a stray word: skipped, as players skip it
            continue;
        }
        const auto opcode = flat.substr (i, eq - i);
        size_t end = eq + 1;
        if (opcode == "sample" || opcode == "default_path")
        {
            // To the end of the line or the next "name=" or header.
            size_t stop = end;
            while (stop < flat.size() && flat[stop] != '\n' && flat[stop] != '\r' && flat[stop] != '<')
            {
                // In `sample=Kick 01.wav key=36` the first space is followed by `01` and then a
                // dot, so the value goes on; the second is followed by `key=`, so it ends there
                // and the sample is `Kick 01.wav`.
                if (std::isspace ((unsigned char) flat[stop]))
                {
                    size_t w = stop + 1;
                    while (w < flat.size() && (std::isalnum ((unsigned char) flat[w]) || flat[w] == '_'))
                        ++w;
                    // The word must have at least one character: a lone '=' after a space belongs
                    // to the file name.
                    if (w < flat.size() && w > stop + 1 && flat[w] == '=')
                        break;
                }
                ++stop;
            }
            end = stop;
        }
        else
            while (end < flat.size() && !std::isspace ((unsigned char) flat[end]) && flat[end] != '<')
                ++end;
        auto value = juce::String::fromUTF8 (flat.data() + eq + 1, (int) (end - eq - 1)).trim().toStdString();
        i = end;
        if (supportedOpcodes().count (opcode) == 0)
        {
            if (reader.unsupported.insert (opcode).second)
                kit.notes.push_back ("opcode " + opcode + " not carried over");
            continue;
        }
        // Definitions go in after the text has been split, so they can fill a value but not add
        // opcodes or headers. The table is complete by now: a name defined twice has its last
        // value here.
        if (current != nullptr)
            (*current)[opcode] = reader.substitute (value);
        if (reader.expandedTooFar)
            return reader.fail ("an opcode's value grows past 64 KB once the definitions in it are put in");
    }
    // No header follows the last region to close it.
    endRegion();

    // Regions by the keys they play.
    struct Placed
    {
        // Points into `regions`, which must not grow or be reordered from here on.
        const Region* region;
        int key;
    };
    // Ordered by key, so the pads come out from the lowest note to the highest.
    std::map<int, std::vector<Placed>> byKey;
    bool releaseNoted = false;
    for (const auto& r : regions)
    {
        const auto trigger = r.op.count ("trigger") ? r.op.at ("trigger") : "attack";
        if (trigger != "attack")
        {
            // One note stands for all such regions and names the first trigger met.
            if (!releaseNoted)
                kit.notes.push_back ("regions of trigger=" + trigger + " not carried over");
            releaseNoted = true;
            continue;
        }
        if (r.op.count ("sample") == 0)
            continue;
        // Without any key opcode a region plays the whole keyboard. lokey and hikey override their
        // own end of `key`: key=36 with lokey=34 plays 34 to 36. An end that cannot be parsed is
        // -1, and the region is then left out by the test below.
        int low = 0, high = 127;
        if (r.op.count ("key"))
            low = high = parseKey (r.op.at ("key"));
        if (r.op.count ("lokey"))
            low = parseKey (r.op.at ("lokey"));
        if (r.op.count ("hikey"))
            high = parseKey (r.op.at ("hikey"));
        if (low < 0 || high < low)
            continue;
        for (int k = low; k <= high; ++k)
            byKey[k].push_back ({ &r, k });
    }
    if (byKey.empty())
    {
        error = "the SFZ file has no region with a sample";
        return false;
    }

    // Choke groups: a region's group joined with the group that turns it off, as one group of pads.
    std::map<long, long> parent;
    // Follows the links to the number that stands for a joined group; a number that was never
    // joined stands for itself.
    const auto find = [&parent] (long g)
    {
        for (int steps = 0; parent.count (g) && parent[g] != g && steps < 100000; ++steps)
            g = parent[g];
        return g;
    };
    for (const auto& r : regions)
        if (r.op.count ("off_by") && r.op.count ("group"))
        {
            const long a = find ((long) number (r.op, "group", 0)), b = find ((long) number (r.op, "off_by", 0));
            parent[a] = a, parent[b] = b;
            // The smaller number stands for both, so links lead downwards and cannot form a ring.
            // With group=1 off_by=2 and group=2 off_by=3, 2 is linked to 1 and then 3 to 1: all
            // three become one choke group.
            if (a != b)
                parent[std::max (a, b)] = std::min (a, b);
        }

    int position = 0;
    std::set<std::string> missing;
    for (const auto& [key, placed] : byKey)
    {
        ImportedPad pad;
        pad.note = key;
        // Counted even when the pad is dropped below for lack of samples, so positions rise but
        // may have gaps.
        pad.position = position++;
        pad.level = 1.0;
        // Name, pan, velocity response and choke are per pad, so they come from the first region
        // in the file that plays this key; what later regions say about them is not used.
        const auto& first = placed.front().region->op;
        const auto firstSample = juce::String (first.at ("sample")).replaceCharacter ('\\', '/');
        pad.name = juce::File::createFileWithoutCheckingPath (firstSample).getFileNameWithoutExtension().toStdString();
        pad.pan = std::clamp (number (first, "pan", 0) / 100, -1.0, 1.0);
        pad.velocity = std::clamp (number (first, "amp_veltrack", 100) / 100, 0.0, 1.0);
        if (first.count ("group") && first.count ("off_by") == 0)
        {
            const long g = (long) number (first, "group", 0);
            // A group that no off_by ties to another stays without a choke. The offset moves the
            // clamped range of -1000000 to 1000000 up to 1 to 2000001, so that group 0 or a
            // negative one still gives a positive number.
            if (parent.count (g))
                pad.choke = (int) std::clamp (find (g), -1000000L, 1000000L) + 1000001;
        }
        else if (first.count ("off_by"))
            pad.choke = (int) std::clamp (find ((long) number (first, "group", 0)), -1000000L, 1000000L) + 1000001;

        // Regions that a hit chooses between share their velocity range and differ in their round-robin
        // place or random range; the k-th region of each such choice sounds in layer k.
        std::map<std::tuple<int, int, int, double, double>, int> seen;
        std::vector<std::vector<std::pair<const Region*, std::pair<int, int>>>> layers;
        for (const auto& p : placed)
        {
            const auto& op = p.region->op;
            const int lovel = (int) std::clamp (number (op, "lovel", 1), 0.0, 127.0);
            const int hivel = (int) std::clamp (number (op, "hivel", 127), 0.0, 127.0);
            const auto choice = std::make_tuple (lovel, hivel, (int) number (op, "seq_position", 1),
                                                 number (op, "lorand", 0), number (op, "hirand", 1));
            // Two regions alike in all five values get 0 and 1, and so sound together in two
            // layers. Two that differ in seq_position, or in velocity range, both get 0 and share
            // the first layer.
            const int layer = seen[choice]++;
            if ((size_t) layer >= layers.size())
                layers.resize ((size_t) layer + 1);
            // A range written backwards is put in order here.
            layers[(size_t) layer].push_back ({ p.region, { std::min (lovel, hivel), std::max (lovel, hivel) } });
        }
        for (auto& members : layers)
        {
            // Sorting brings equal ranges side by side, which the grouping below relies on as it
            // compares with the last range alone. Being stable, it keeps regions of one range in
            // file order.
            std::stable_sort (members.begin(), members.end(),
                              [] (const auto& a, const auto& b) { return a.second < b.second; });
            std::vector<std::pair<double, double>> ranges;
            std::vector<std::vector<const Region*>> groups;
            for (const auto& [region, vel] : members)
            {
                const std::pair<double, double> range{ vel.first / 127.0, vel.second / 127.0 };
                if (!ranges.empty() && ranges.back() == range)
                    groups.back().push_back (region);
                else
                    ranges.push_back (range), groups.push_back ({ region });
            }
            // Taken as parallel to `groups`: the velocities in points[g] belong to the regions in
            // groups[g]. A region is entered once for each of them, so one file may appear several
            // times in a layer.
            const auto points = velocityPoints (ranges);
            ImportedLayer layer;
            for (size_t g = 0; g < groups.size(); ++g)
                for (const double velocity : points[g])
                    for (const auto* region : groups[g])
                    {
                        const auto& op = region->op;
                        // default_path is put in front as it stands, with no separator added:
                        // `samples/` and `kick.wav` give `samples/kick.wav`, while `samples/tr_`
                        // would give `samples/tr_kick.wav`.
                        auto sampleName =
                            (op.count ("default_path") ? op.at ("default_path") : std::string()) + op.at ("sample");
                        std::replace (sampleName.begin(), sampleName.end(), '\\', '/');
                        const auto path = reader.resolve (sampleName);
                        if (path.empty())
                        {
                            // A sample that cannot be resolved costs its region, not the import,
                            // and is noted once however many keys use it.
                            if (missing.insert (sampleName).second)
                                kit.notes.push_back ("sample \"" + sampleName + "\": " + error.toStdString()
                                                     + ", left out");
                            // resolve wrote into the caller's `error`; left there, it would
                            // accompany an import that succeeds.
                            error.clear();
                            continue;
                        }
                        // The center falls back from pitch_keycenter to `key` and then to 60. If
                        // the text chosen is no note, it is -1 and the key adds no pitch.
                        const int center = op.count ("pitch_keycenter") ? parseKey (op.at ("pitch_keycenter"))
                                           : op.count ("key")           ? parseKey (op.at ("key"))
                                                                        : 60;
                        const double track = number (op, "pitch_keytrack", 100) / 100;
                        // In semitones, with tune in hundredths: key 38 with center 36, full
                        // tracking and tune=-50 gives 2 - 0.5 = 1.5. A region spread over several
                        // keys thus gets its own pitch on each pad.
                        const double pitch = (center < 0 ? 0 : (key - center) * track) + number (op, "transpose", 0)
                                             + number (op, "tune", 0) / 100;
                        // Decibels to a factor, times the percentage: volume=-6 with amplitude=50
                        // is about 0.501 * 0.5 = 0.25.
                        const double gain = std::pow (10.0, std::clamp (number (op, "volume", 0), -144.0, 24.0) / 20)
                                            * std::clamp (number (op, "amplitude", 100), 0.0, 100.0) / 100;
                        layer.files.push_back ({ path, sampleName, velocity, std::clamp (pitch, -48.0, 48.0), gain });
                    }
            // Layers left without files are dropped, and below a pad left without layers, so a pad
            // in the kit has at least one file to play.
            if (!layer.files.empty())
                pad.layers.push_back (std::move (layer));
        }
        if (pad.layers.empty())
            continue;
        kit.pads.push_back (std::move (pad));
    }
    // Unlike the earlier test, this one is reached when regions do name samples but none of them
    // could be resolved; the notes say why for each.
    if (kit.pads.empty())
    {
        error = "no region of the SFZ file has a sample that could be found";
        return false;
    }
    return true;
}

} // namespace vk
