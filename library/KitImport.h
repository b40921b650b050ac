// Kits from other formats into the user library: Hydrogen drumkits (.h2drumkit archives, drumkit folders and
// drumkit.xml) and SFZ drum kits, besides Vortaki's own .vortaki packages. A foreign kit is read into the
// model below, its pads chosen and its samples decoded into a new kit folder, which then goes into the
// library through the package import's own last step (installKitFolder).
#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace vk
{

// One sample a pad plays: a file of the source kit, the hit velocity it is for, and what is baked into the
// written copy (a pitch shift in semitones and a gain).
struct ImportedFile
{
    std::string path; // of the source kit's file, resolved inside its folder
    std::string name; // as the source kit names it, for messages
    double velocity = 1.0;
    double pitch = 0.0;
    double gain = 1.0;
};

struct ImportedLayer
{
    std::vector<ImportedFile> files;
    double level = 1.0;
};

struct ImportedPad
{
    std::string name;
    int note = -1;    // the MIDI note it answers in the source kit; -1 when it has none
    int position = 0; // its place in the source kit
    double level = 0.8;
    double pan = 0.0;
    double vary = 0.0;
    double velocity = 1.0; // sensitivity
    int choke = 0;         // the source kit's group, 0 none; renumbered 1 to 8 when written
    std::vector<ImportedLayer> layers;
};

struct ImportedKit
{
    std::string id, name, description;
    std::vector<ImportedPad> pads;  // every instrument of the source, in its order
    std::vector<std::string> notes; // what did not carry over, one line each
};

// Whether `text` is UTF-8 in its shortest forms without a NUL byte: the only text the readers hand to
// juce::String, whose character steps run past the end of a broken sequence, and the only names a package
// may hold, whose overlong forms would decode to characters (a '.' or a '/') the stored bytes do not hold.
bool isUtf8Text (const char* text, size_t size);

// What a path is to `vortaki import`.
enum class KitSourceKind
{
    package,         // a .vortaki file
    hydrogenArchive, // a .h2drumkit file
    hydrogenFolder,  // a folder holding drumkit.xml
    hydrogenXml,     // drumkit.xml itself
    sfz,             // an .sfz file
    unknown
};
KitSourceKind kitSourceKind (const juce::File& source);

// The General MIDI roles a drum machine needs, in the order pads are chosen for them.
std::vector<std::vector<int>> drumRoles();

// Chooses at most 8 pads: first one for each role of drumRoles() (the first instrument in kit order whose
// note is one of the role's), then the rest in kit order. A pad without a note of its own plays 36 + its
// position. Notes that two chosen pads share are moved to the first free note from 36 up. What is left out
// is added to kit.notes.
std::vector<ImportedPad> choosePads (ImportedKit& kit);

// Velocities for the files of consecutive velocity ranges [low, high] (sorted, 0-1) such that the nearest
// velocity picks the range's file wherever the ranges meet: one point per range where that is possible,
// else two, placed symmetrically about each boundary.
std::vector<std::vector<double>> velocityPoints (const std::vector<std::pair<double, double>>& ranges);

// Writes the chosen pads as a kit into `folder` (which must exist and be empty): kit.json and the decoded
// samples in samples/. A sample that is missing or cannot be decoded is left out with a note naming it.
bool writeImportedKit (ImportedKit& kit, const juce::File& folder, juce::String& error);

// Reads a Hydrogen or SFZ kit and writes it as a Vortaki kit into `folder` (which must exist and be empty).
// `notes` gets what could not carry over. False with the reason in `error`.
bool convertForeignKit (const juce::File& source, const juce::File& folder, std::vector<std::string>& notes,
                        juce::String& error);

// `vortaki import`: a package, a Hydrogen kit or an SFZ kit into the user library. Returns the new kit
// folder, or an empty file with the reason in `error`; `notes` gets what did not carry over.
juce::File importAnyKit (const juce::File& source, std::vector<std::string>& notes, juce::String& error);

// A foreign kit converted into `folder` (which must not exist yet), for looking at it without installing it;
// on failure `folder` is gone again.
bool unpackAnyKit (const juce::File& source, const juce::File& folder, std::vector<std::string>& notes,
                   juce::String& error);

} // namespace vk
