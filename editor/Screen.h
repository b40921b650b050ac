// The editor's one component: a 300 x 299 canvas of hand-drawn readouts and controls over the world strip,
// turned into a picture two, three or four times its size thirty times a second. No child widgets; every
// control is an area of the canvas, and every gesture is read in canvas pixels. Everything here runs on the
// message thread.
#pragma once

#include "KitBrowser.h"
#include "Layout.h"
#include "Look.h"
#include "VortakiProcessor.h"
#include "World.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class Screen : public juce::Component, public juce::FileDragAndDropTarget, public juce::Timer
{
public:
    static constexpr int kCanvasWidth = vk::layout::kCanvasWidth;
    static constexpr int kCanvasHeight = vk::layout::kCanvasHeight;
    static constexpr int kWorldHeight = vk::layout::kWorldHeight;
    static constexpr const int (&kPadHeight)[vk::kMaxPads] = vk::layout::kPadHeight;
    // The left end and the text line of control c's cell.
    static constexpr int controlX (int c) { return vk::layout::cell (c).x; }
    static constexpr int controlY (int c) { return vk::layout::cellBaseline (c); }

    static constexpr uint32_t kMint = 0xffbff5d0;
    static constexpr uint32_t kHeat = 0xffff5b3a;

    static constexpr int kDragAlien = 200;
    static constexpr int kDragLfoDepth = 100;

    explicit Screen (VortakiProcessor& processor);
    ~Screen() override;

    void paint (juce::Graphics& g) override;
    // The frame update: poll, hits, world, scene, look, captures.
    void timerCallback() override;
    // Draws every readout and control into `canvas`.
    void drawScene();

    void setStatus (const juce::String& text, bool error);

    // Draws the screen at `newScale` (clamped to the scales there are) from now on, its size that picture's.
    void setScale (int newScale);
    int getScale() const { return scale; }
    // The canvas pixel under a point of the screen.
    juce::Point<int> canvasPoint (juce::Point<int> screenPos) const
    {
        return { screenPos.x / scale, screenPos.y / scale };
    }

    // Input, from the toolkit's events.
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    bool keyPressed (const juce::KeyPress& key) override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // What the events do, in screen pixels, so that a caller without a mouse can do the same.
    // A press with Ctrl (Cmd on a Mac) resets the control under it, as a double click does.
    void pressAt (juce::Point<int> screenPos, bool reset = false);
    void dragBy (int screenDx, bool fine);
    void release();
    void doubleClickAt (juce::Point<int> screenPos);
    bool pressKey (int character);
    // The wheel turned by deltaY in JUCE's units (up or right positive): the open browser scrolls; else the
    // control under the pointer steps a hundredth of its travel a notch, a fifth of that when finer, or a
    // menu's field (the output, an LFO's target, rate or shape) one choice a notch. A roll is one gesture
    // until it pauses (kWheelPauseMs).
    void wheelAt (juce::Point<int> screenPos, float deltaY, bool finer = false);
    static constexpr float kWheelNotch = 50.0f / 256.0f; // one notch of a mouse wheel, as JUCE's X11 peer gives it
    static constexpr double kWheelPauseMs = 400.0;

    // Every change the screen makes to a parameter is one gesture, made here: the host sees it begin, the
    // values and its end, and the undo history takes it as one step (none when the value ends where it
    // began). A gesture still open when another begins is ended first.
    void beginGesture (juce::RangedAudioParameter* p);
    void moveGesture (float value); // normalised
    void endGesture();
    // A whole gesture at once: a reset, a typed value, a menu's choice.
    void setInOneGesture (juce::RangedAudioParameter* p, float value);
    // The parameter the gesture open now moves; null when none is.
    juce::RangedAudioParameter* gestureParameter() const { return gestureParam; }

    // A kit change from the screen, undoable: `load` changes the kit and says whether it did; the kit and the
    // control values before and after it become one step of the history, named after the kit that came.
    bool changeKit (const std::function<bool()>& load);
    // Ctrl+Z, and Ctrl+Shift+Z or Ctrl+Y; false when there is nothing to undo or redo.
    bool undo();
    bool redo();

    // Keyboard navigation: Tab and Shift+Tab move the focus through the pads, the output, the selected pad's
    // controls, KIT ALIEN and the LFOs' fields; the arrow keys change the focused one (a pad: its neighbour);
    // Enter plays the focused pad. Nothing is focused until Tab is pressed, nor after a click or Escape.
    enum FocusKind
    {
        focusNone = -1,
        focusPad,
        focusOutput,
        focusControl,
        focusAlien,
        focusLfo // index: lfo * kNumLfoFields + field
    };
    struct Focus
    {
        int kind = focusNone, index = 0;
        bool operator== (const Focus&) const = default;
    };
    std::vector<Focus> focusOrder() const;
    bool moveFocus (int direction);
    bool changeFocused (int direction, bool finer);
    Focus focus;

    // Whatever closes a dialog or menu gives the keys back to the screen.
    void dialogClosed();

    // SHARE's folder: the one last shared to, else the desktop, else the home folder where there is no
    // desktop folder. Message thread.
    juce::File shareFolder() const;
    static inline juce::File lastShareFolder;
    // The folder of the kit last opened through OPEN's dialog, by any screen of the process, and the
    // settings' property that keeps it for the next run (read when the process has none yet). Message thread.
    static inline juce::File lastOpenFolder;
    static constexpr const char* kOpenFolderSetting = "openFolder";

    // How far a bottom line `overflow` pixels wider than its room has scrolled `elapsedMs` after it came: it
    // holds, runs to its end at kScrollSpeed pixels a second, holds there, and starts again.
    static int statusScroll (double elapsedMs, int overflow);
    static constexpr double kScrollHoldMs = 1500.0;
    static constexpr double kScrollSpeed = 40.0;
    static constexpr int kBottomRoom = 288; // canvas pixels 8 to 295
    juce::String scrolledLine;              // the bottom line's text after its clock, and since when it shows
    double scrolledSince = 0.0;

    // The kit browser, opened by a click on the kit's name in the title line. While it is open, clicks, the
    // wheel and every key are its own: a click on an entry or Enter loads that kit, a click outside it or
    // Escape closes it.
    void openBrowser();
    void closeBrowser();
    void pickFromBrowser (int position);
    bool browserKey (const juce::KeyPress& key);
    // The entry of `listing` that plays, -1 for none.
    int playingIndex (const juce::Array<vk::LibraryKit>& listing) const;
    // Where the title line shows the kit's name, in canvas pixels.
    juce::Rectangle<int> kitNameArea() const;
    KitBrowser browser;

    void stepKit (int delta);
    // Loads a listing entry as PREV and NEXT do, and says which kit plays now.
    void loadEntry (const vk::LibraryKit& entry);
    void openKit (const juce::File& file);
    void chooseKit();
    // What OPEN's dialog was given: it picks files and folders alike, of these kinds, and starts in the
    // folder where the last kit opened through it lay (the user library at first), for every screen of the
    // process. openChosen is what the dialog's answer does.
    static int openFlags();
    static const juce::String& openPatterns();
    static juce::File openStart();
    void openChosen (const juce::File& file);
    void shareKit();
    void shareTo (const juce::File& chosen);
    void chooseLfo (int lfo, int field);
    void chooseOutput();
    void chooseFromTitle();
    // The popup menus' items (ids are choice index + 1, the current choice ticked).
    juce::PopupMenu lfoMenu (int lfo, int field);
    juce::PopupMenu outputMenu();
    // The title line's menu: 1 copies this instance's id (shown short, as `vortaki load --instance` takes
    // it), 2 turns the loading of kits by MIDI program changes on or off, kScaleItem + s draws the screen at
    // scale s and keeps the choice for the editors opened after; MASTER holds the master level's control
    // menu, its items numbered from kTitleMasterItems + 1.
    static constexpr int kScaleItem = 10;
    juce::PopupMenu titleMenu();
    static constexpr int kTitleMasterItems = 1000;
    void applyTitleChoice (int itemId);
    // The first eight digits of the instance id.
    juce::String shortInstanceId() const;
    // A menu's answer: choice `itemId - 1` for that parameter under one gesture; 0 (dismissed) changes nothing.
    void applyChoice (const juce::String& parameterId, int itemId);

    // The right-click menus. A control's (a pad control, an LFO depth, KIT ALIEN): reset, type a value, MIDI
    // learn on the controller's channel or on any, and a remove entry for each of its bindings. A pad's: note
    // learn, and the reset to the kit's note. menuAt opens the one under the pointer, in screen pixels.
    void menuAt (juce::Point<int> screenPos);
    juce::PopupMenu controlMenu (const juce::String& parameterId);
    void applyControlChoice (const juce::String& parameterId, int itemId);
    juce::PopupMenu padMenu (int pad);
    void applyPadChoice (int pad, int itemId);
    // The learnable parameter under a canvas point, or empty.
    juce::String learnableAt (int x, int y) const;
    juce::String controlName (const juce::String& parameterId) const;
    // Sets a typed value, in the control's own unit, under one gesture; false (and a status line) when the
    // text holds no number.
    bool applyTyped (const juce::String& parameterId, const juce::String& text);
    // A typed number, forgiving of spaces, units ("ST", "X", "DB", "%", before or after) and a comma for the
    // point, clamped to the range; a percentage (or any number where `percent`) counts in hundredths.
    static float typedValue (const juce::String& text, float minimum, float maximum, bool percent, bool& ok);
    // One host gesture that sets the parameter: every reset and typed value of the menus goes through here.
    void setByGesture (juce::RangedAudioParameter* p, float normalised);

    juce::RangedAudioParameter* dragged() const;
    // The control a reset or the wheel reaches at a canvas pixel: a pad control (not one the pad lacks), KIT
    // ALIEN or an LFO's depth; null elsewhere.
    juce::RangedAudioParameter* resettableAt (int x, int y) const;
    // What the wheel reaches there: those, and the choices of the output and the LFOs' fields.
    juce::RangedAudioParameter* wheeledAt (int x, int y) const;
    // `notches` hundredths of the travel from `start` (normalised), within the range, and at least one step
    // of the parameter's own interval.
    static float stepped (const juce::RangedAudioParameter& p, float start, float notches);
    // The wheel's and the arrow keys' move of p, one gesture for as long as it goes on (a pause of
    // kWheelPauseMs or another parameter ends it).
    void nudge (juce::RangedAudioParameter* p, float notches, bool finer);
    // The screen's controls of every pad and the kit's ALIEN: what a kit change's undo step keeps.
    std::vector<juce::RangedAudioParameter*> screenControls() const;
    juce::RangedAudioParameter* param (const juce::String& id) const;
    // The same parameters, looked up once at construction (null where the tree has none); a pad number out of
    // range reads another pad's rather than past the arrays.
    static constexpr int padSlot (int pad) { return pad & (vk::kMaxPads - 1); }
    static_assert ((vk::kMaxPads & (vk::kMaxPads - 1)) == 0, "padSlot masks by the pad count");
    juce::RangedAudioParameter* controlParam (int pad, int control) const
    {
        return controlParams[padSlot (pad)][control];
    }
    juce::RangedAudioParameter* lfoParam (int pad, int lfo, int field) const
    {
        return lfoParams[padSlot (pad)][lfo][field];
    }
    juce::RangedAudioParameter* outputParam (int pad) const { return outputParams[padSlot (pad)]; }
    int padCount() const { return kit.padNames.size(); }

    // Whether the output bus exists and carries channels in the host's current layout.
    bool outputLive (int bus) const;

    // A canvas area as the screen shows it, in the display's coordinates: where a menu opens over it.
    juce::Rectangle<int> screenArea (const vk::layout::Rect& area) const;

    // Hit-testing helpers, in canvas pixels; -1 when nothing is there.
    static int padAt (int x, int y);
    static int controlAt (int x, int y);
    static int lfoRowAt (int y);
    static int lfoFieldAt (int x);
    static float padVelocity (int pad, int y);

    VortakiProcessor& processor;
    juce::Typeface::Ptr pixelTypeface;
    juce::Font font;
    juce::Image canvas;
    juce::Image screenImage;
    // The frame as the window shows it: screenImage's colours without its alpha (always opaque), so that
    // JUCE copies it where it would have blended every pixel of an ARGB image.
    juce::Image shownImage;
    std::vector<uint8_t> canvasRgb;
    std::vector<float> canvasAccum;
    std::vector<uint8_t> canvasMask;
    World world;
    juce::String worldKitName;
    std::vector<uint8_t> worldRgb;
    std::vector<float> worldAccum;
    std::vector<uint8_t> screenRgb;

    // Animation state of the frame update.
    float levels[World::kNumPadEffects]{}; // the pad effects' pulses, in PadEffect order
    float clipLevel = 0.0f;
    float lastPadLevel[vk::kMaxPads]{};
    float padFlash[vk::kMaxPads]{};
    uint32_t hitNoise = 1;

    uint32_t frameCount = 0;
    int lastHitPad = 0;
    int selectedPad = 0;
    bool showCredits = false; // message thread: the description area shows the kit's credits instead
    int dragTarget = -1;
    float dragStartValue = 0.0f;
    // The wheel's (or the arrow keys') gesture: its notches so far from the value it began at, and when it
    // last moved.
    bool wheeling = false;
    float wheelNotches = 0.0f;
    double lastWheelMs = 0.0;
    VortakiProcessor::KitInfo kit;
    juce::String kitStatus;
    int noticesSeen = 0; // the processor's kit notices shown so far (those before the screen are not)
    int palette = 0;
    double startMs = 0.0;
    juce::File snapshotFile;
    juce::File captureFolder;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::String status;
    bool statusIsError = false;
    // What the menus set learning, to say on the status line what was learned; -1 / empty when nothing.
    juce::String learningId;
    int learningPadShown = -1;
    int learnedSeen = 0; // the processor's learnedCount when the screen last looked
    double statusUntil = 0.0;

    // The wall clock of the bottom line, "%H:%M"; null for the real one (a test fixes it).
    std::function<juce::String()> clock;

private:
    void pollKit();
    void pollLearning();
    void typeValue (const juce::String& parameterId);
    void detectHits();
    void padEvent (int pad, float level);
    void look();
    void playDemo();
    void writeCaptures();
    void drawPanels();
    void drawOutlined (juce::Graphics& g, const juce::String& text, int x, int y, juce::Justification j,
                       juce::Colour textColour, juce::Colour outline);
    // The scene's bands and the lower panel's parts, as drawScene puts them together.
    void drawHeader (juce::Graphics& g, const juce::String& signalLine, int voices, bool clipping);
    void drawPads (juce::Graphics& g, int count);
    void drawButtons (juce::Graphics& g);
    void drawDescription (juce::Graphics& g);
    void drawControl (juce::Graphics& g, int c, double beat);
    void drawAlien (juce::Graphics& g);
    void drawLfo (juce::Graphics& g, int n);
    // The bottom line's text and colour: a status line, a rejected kit, or the kit and the pad being edited.
    juce::String bottomLine (uint32_t& colour) const;
    // Writes into `key` everything the lower panel shows; it is drawn again only when that changes.
    void lowerPanelState (juce::MemoryOutputStream& key, const juce::String& bottom, uint32_t bottomColour,
                          int scroll) const;
    void beginDrag (int target, juce::RangedAudioParameter* p);

    int scale = 0; // screen pixels to a canvas pixel each way; the images and the screen's size are of it
    std::unique_ptr<vk::look::PostProcessor> postProcessor; // the look's buffers and what it keeps between frames
    // Writes the demonstration's frames off the message thread, so that it keeps its 30 frames a second.
    std::unique_ptr<juce::ThreadPool> captureWriters;
    juce::RangedAudioParameter* controlParams[vk::kMaxPads][vk::kNumControls]{};
    juce::RangedAudioParameter* lfoParams[vk::kMaxPads][vk::layout::kNumLfos][vk::kNumLfoFields]{};
    juce::RangedAudioParameter* outputParams[vk::kMaxPads]{};
    juce::RangedAudioParameter* alienParam = nullptr;
    // What the title band and the pad band were last drawn from.
    struct HeaderKey
    {
        juce::String name, line;
        int voices = 0;
        bool clipping = false;
        bool operator== (const HeaderKey& o) const
        {
            return voices == o.voices && clipping == o.clipping && name == o.name && line == o.line;
        }
    };
    struct PadsKey
    {
        int count = 0, selected = 0;
        bool focused = false; // the selected pad has the keyboard's focus
        bool hot = false;     // lit pads take the clip colour
        juce::String names[vk::kMaxPads];
        int lamps[vk::kMaxPads]{};  // 0 dark, 1 lit, 2 lit in the clip colour
        int lights[vk::kMaxPads]{}; // how brightly the pad itself is lit, in steps of its meter
        bool operator== (const PadsKey& o) const
        {
            if (count != o.count || selected != o.selected || focused != o.focused || hot != o.hot)
                return false;
            for (int j = 0; j < vk::kMaxPads && j < count; ++j)
                if (lamps[j] != o.lamps[j] || lights[j] != o.lights[j] || names[j] != o.names[j])
                    return false;
            return true;
        }
    };
    HeaderKey headerPanelKey;
    PadsKey padsPanelKey;
    bool headerDrawn = false, padsDrawn = false;
    juce::MemoryBlock lowerPanelKey;                    // what the lower panel was last drawn from
    juce::Point<int> pressPos;                          // screen pixels of the last mouse down
    juce::RangedAudioParameter* gestureParam = nullptr; // the open gesture's parameter
    float gestureStart = 0.0f;                          // and its value when it began
    // A click that opened or closed the browser: the rest of its clicks (a double-click's second) reach nothing.
    bool swallowClicks = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Screen)
};
