// The screen's construction, painting and everything the mouse, the keys and dropped files do.
#include "Screen.h"

#include "Controls.h"
#include "FontData.h"
#include "Parameters.h"
#include "ScreenScale.h"
#include "UserSettings.h"

#if __has_include("Package.h")
    #include "KitImport.h"
    #include "Package.h"
    #define VORTAKI_HAS_PACKAGES 1
#else
    #define VORTAKI_HAS_PACKAGES 0
#endif

#include <cmath>

namespace
{

juce::File fileFromEnvironment (const char* name)
{
    const char* value = std::getenv (name);
    if (value == nullptr || *value == 0)
        return {};
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (value));
}

namespace layout = vk::layout;

bool inside (const layout::Rect& r, int x, int y) { return r.contains (x, y); }

// The drag that covers a slider's range: its track's width in canvas pixels.
constexpr int kAlienSpan = layout::kAlienTrack.width;
constexpr int kLfoDepthSpan = layout::kLfoDepthTrack.width;
constexpr int kControlSpan = layout::kCellTrack.width;

bool inside (const juce::Rectangle<int>& r, int x, int y) { return r.contains (x, y); }

const juce::String kDot = juce::String::fromUTF8 ("\xc2\xb7"); // middle dot

// The folder of the kit last opened through OPEN's dialog, by any screen of the process; message thread.
juce::File& lastOpenFolder()
{
    static juce::File folder;
    return folder;
}

} // namespace

Screen::Screen (VortakiProcessor& p)
    : processor (p)
    , canvas (juce::Image::ARGB, kCanvasWidth, kCanvasHeight, true)
    , worldKitName (juce::String::charToString ((juce::juce_wchar) 1))
    , screenLook (std::make_unique<vk::look::ScreenLook>())
{
    pixelTypeface = juce::Typeface::createSystemTypefaceFor (VortakiFont::SilkscreenRegular_ttf,
                                                             (size_t) VortakiFont::SilkscreenRegular_ttfSize);
    font = juce::Font (pixelTypeface).withHeight (10.0f);

    canvasRgb.assign ((size_t) kCanvasWidth * kCanvasHeight * 3, 0);
    canvasAccum.assign ((size_t) kCanvasWidth * kCanvasHeight * 3, 0.0f);
    canvasMask.assign ((size_t) kCanvasWidth * kCanvasHeight, 1);
    worldRgb.assign ((size_t) kCanvasWidth * kWorldHeight * 3, 0);
    worldAccum.assign ((size_t) kCanvasWidth * kWorldHeight * 3, 0.0f);

    for (int pad = 0; pad < vk::kMaxPads; ++pad)
    {
        for (int c = 0; c < vk::kNumControls; ++c)
            controlParams[pad][c] = param (vk::controlId (pad, c));
        for (int n = 0; n < layout::kNumLfos; ++n)
            for (int f = 0; f < vk::kNumLfoFields; ++f)
                lfoParams[pad][n][f] = param (vk::lfoId (pad, n, f));
        outputParams[pad] = param (vk::outputId (pad));
    }
    alienParam = param ("alien");
    noticesSeen = processor.kitNoticeCount();

    startMs = juce::Time::getMillisecondCounterHiRes();

    snapshotFile = fileFromEnvironment ("VORTAKI_SNAPSHOT");
    captureFolder = fileFromEnvironment ("VORTAKI_CAPTURE");
    if (captureFolder != juce::File())
    {
        captureFolder.createDirectory();
        captureWriters = std::make_unique<juce::ThreadPool> (4);
    }

    setWantsKeyboardFocus (true);
    // Every pixel is painted: nothing behind the screen needs painting first.
    setOpaque (true);
    setScale (vk::look::kScale);
    startTimerHz (30);
}

Screen::~Screen()
{
    stopTimer();
    if (captureWriters != nullptr)
        captureWriters->removeAllJobs (false, 10000); // the frames already taken are still written
}

void Screen::paint (juce::Graphics& g)
{
    if (shownImage.isValid() && !g.getClipBounds().isEmpty())
        g.drawImageAt (shownImage, 0, 0);
}

void Screen::setScale (int newScale)
{
    newScale = juce::jlimit (vk::look::kMinScale, vk::look::kMaxScale, newScale);
    if (newScale == scale)
        return;
    scale = newScale;
    const int w = vk::look::screenWidth (scale), h = vk::look::screenHeight (scale);
    screenImage = juce::Image (juce::Image::ARGB, w, h, true);
    shownImage = juce::Image (juce::Image::RGB, w, h, true);
    screenRgb.assign ((size_t) w * (size_t) h * 3, 0); // the persistence starts afresh
    setSize (w, h);
    if (frameCount > 0) // the last frame's canvas at the new size, rather than a black window until the next
    {
        look();
        repaint();
    }
}

void Screen::setStatus (const juce::String& text, bool error)
{
    status = text.toUpperCase();
    statusIsError = error;
    statusUntil = juce::Time::getMillisecondCounterHiRes() + 5000.0;
}

//==============================================================================
juce::RangedAudioParameter* Screen::param (const juce::String& id) const
{
    return processor.parameters.getParameter (id);
}

juce::RangedAudioParameter* Screen::dragged() const
{
    if (dragTarget == kDragAlien)
        return param ("alien");
    if (dragTarget >= kDragLfoDepth && dragTarget < kDragLfoDepth + layout::kNumLfos)
        return param (vk::lfoId (selectedPad, dragTarget - kDragLfoDepth, layout::kLfoDepthField));
    if (dragTarget >= 0 && dragTarget < vk::kNumControls)
        return param (vk::controlId (selectedPad, dragTarget));
    return nullptr;
}

bool Screen::outputLive (int bus) const
{
    const auto* b = processor.getBus (false, bus);
    return b != nullptr && b->isEnabled() && b->getNumberOfChannels() > 0;
}

juce::Rectangle<int> Screen::screenArea (const vk::layout::Rect& r) const
{
    const auto scaled = r.scaled (scale);
    return juce::Rectangle<int> (scaled.x, scaled.y, scaled.w, scaled.h).translated (getScreenX(), getScreenY());
}

int Screen::padAt (int x, int y)
{
    for (int j = 0; j < vk::kMaxPads; ++j)
        if (inside (layout::padTarget (j), x, y))
            return j;
    return -1;
}

int Screen::controlAt (int x, int y)
{
    for (int c = 0; c < vk::kNumControls; ++c)
        if (inside (layout::cell (c), x, y))
            return c;
    return -1;
}

int Screen::lfoRowAt (int y)
{
    for (int n = 0; n < layout::kNumLfos; ++n)
        if (inside (layout::lfoRow (n), 0, y))
            return n;
    return -1;
}

int Screen::lfoFieldAt (int x)
{
    for (int f = 0; f < vk::kNumLfoFields; ++f)
        if (inside (layout::lfoField (0, f), x, layout::lfoRow (0).y))
            return f;
    return -1;
}

float Screen::padVelocity (int pad, int y)
{
    const float h = (float) layout::kPadHeight[pad];
    return juce::jlimit (0.3f, 1.0f, 1.0f - 0.7f * ((float) y + h - (float) layout::kPadFloor) / (h + 1.0f));
}

void Screen::beginDrag (int target, juce::RangedAudioParameter* p)
{
    if (p == nullptr)
        return;
    dragTarget = target;
    dragStartValue = p->getValue();
    p->beginChangeGesture();
}

//==============================================================================
void Screen::mouseDown (const juce::MouseEvent& e)
{
    if (swallowClicks && e.getNumberOfClicks() > 1)
        return;
    swallowClicks = false;
    pressAt (e.getPosition());
}

void Screen::mouseDrag (const juce::MouseEvent& e)
{
    dragBy (e.getPosition().x - e.getMouseDownPosition().x, e.mods.isShiftDown());
}

void Screen::mouseUp (const juce::MouseEvent&) { release(); }

void Screen::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (!swallowClicks)
        doubleClickAt (e.getPosition());
}

void Screen::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    wheelAt (e.getPosition(), wheel.deltaY);
}

void Screen::wheelAt (juce::Point<int>, float deltaY)
{
    if (browser.isOpen())
        browser.wheel (deltaY);
}

bool Screen::keyPressed (const juce::KeyPress& key)
{
    if (browser.isOpen())
        return browserKey (key);
    return pressKey (key.getTextCharacter());
}

void Screen::pressAt (juce::Point<int> screenPos)
{
    pressPos = screenPos;
    const auto at = canvasPoint (screenPos);
    const int x = at.x, y = at.y;
    const int count = padCount();
    const bool padShown = selectedPad < count;

    if (browser.isOpen())
    {
        if (!inside (KitBrowser::kArea, x, y))
        {
            swallowClicks = true;
            return closeBrowser();
        }
        if (const int position = browser.positionAt (y); position >= 0)
        {
            swallowClicks = true;
            pickFromBrowser (position);
        }
        return;
    }
    if (inside (kitNameArea(), x, y))
    {
        swallowClicks = true; // a double-click on the name leaves the browser open
        return openBrowser();
    }

    if (inside (layout::kPrevButton, x, y))
        return stepKit (-1);
    if (inside (layout::kNextButton, x, y))
        return stepKit (+1);
    if (inside (layout::kOpenButton, x, y))
        return chooseKit();
    if (inside (layout::kShareButton, x, y))
        return shareKit();
    if (inside (layout::kOutButton, x, y) && padShown)
        return chooseOutput();
    if (inside (layout::kKitAlien, x, y))
        return beginDrag (kDragAlien, param ("alien"));
    if (inside (layout::kTitleLine, x, y))
        return chooseFromTitle();
    if (inside (layout::kDescription, x, y))
    {
        // The kit's credits in the description's place, and back; a kit without any says so.
        if (kit.credits.isEmpty())
            return setStatus ("THIS KIT NAMES NO AUTHOR, LICENCE OR LINK", false);
        showCredits = !showCredits;
        return;
    }

    if (const int c = controlAt (x, y); c >= 0)
    {
        if (c == vk::controlSweep && padShown && !kit.padSweeps[selectedPad])
            return setStatus ("SWEEP: THIS PAD'S PITCH DOESN'T DROP, SO THERE'S NOTHING TO SWEEP", false);
        if (c == vk::controlBody && padShown && !kit.padLayered[selectedPad])
            return setStatus ("BODY: THIS PAD IS ONE LAYER, SO THERE'S NOTHING TO BALANCE", false);
        return beginDrag (c, param (vk::controlId (selectedPad, c)));
    }

    if (const int n = lfoRowAt (y); n >= 0 && padShown)
    {
        const int field = lfoFieldAt (x);
        if (field == layout::kLfoDepthField)
            return beginDrag (kDragLfoDepth + n, param (vk::lfoId (selectedPad, n, layout::kLfoDepthField)));
        if (field >= 0)
            return chooseLfo (n, field);
        return;
    }

    if (const int j = padAt (x, y); j >= 0 && j < count)
    {
        processor.triggerPad (j, padVelocity (j, y));
        selectedPad = lastHitPad = j;
    }
}

void Screen::dragBy (int screenDx, bool fine)
{
    if (dragTarget == -1)
        return;
    auto* p = dragged();
    if (p == nullptr)
        return;
    const int span =
        dragTarget == kDragAlien ? kAlienSpan : (dragTarget >= kDragLfoDepth ? kLfoDepthSpan : kControlSpan);
    const float d = (float) screenDx * (fine ? 0.2f : 1.0f) / (float) (span * scale);
    p->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, dragStartValue + d));
}

void Screen::release()
{
    if (dragTarget != -1)
        if (auto* p = dragged())
            p->endChangeGesture();
    dragTarget = -1;
}

void Screen::doubleClickAt (juce::Point<int> screenPos)
{
    if (browser.isOpen())
        return;
    const auto at = canvasPoint (screenPos);
    const int x = at.x, y = at.y;
    const int count = padCount();
    const bool padShown = selectedPad < count;
    juce::RangedAudioParameter* p = nullptr;

    if (inside (layout::kKitAlien, x, y))
        p = param ("alien");
    else if (const int c = controlAt (x, y); c >= 0)
    {
        const bool lacks = padShown
                           && ((c == vk::controlSweep && !kit.padSweeps[selectedPad])
                               || (c == vk::controlBody && !kit.padLayered[selectedPad]));
        if (!lacks)
            p = param (vk::controlId (selectedPad, c));
    }
    else if (const int n = lfoRowAt (y); n >= 0 && lfoFieldAt (x) == layout::kLfoDepthField)
        p = param (vk::lfoId (selectedPad, n, layout::kLfoDepthField));

    if (p == nullptr)
        return;
    p->beginChangeGesture();
    p->setValueNotifyingHost (p->getDefaultValue());
    p->endChangeGesture();
}

juce::Rectangle<int> Screen::kitNameArea() const
{
    // The title is drawn as "VORTAKI · " and the name.
    const auto width = [this] (const juce::String& s)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, s, 0.0f, 0.0f);
        return (int) std::ceil (glyphs.getBoundingBox (0, -1, true).getRight());
    };
    if (kit.name.isEmpty())
        return {};
    const auto lead = "VORTAKI " + kDot + " ";
    const int x0 = layout::kTitleText.x + width (lead),
              x1 = layout::kTitleText.x + width (lead + kit.name.toUpperCase());
    return { x0 - 1, layout::kTitleLine.y, x1 - x0 + 2, layout::kTitleLine.h };
}

void Screen::openBrowser()
{
    release();
    // The last listing, as PREV and NEXT step through it: opening never waits on a scan.
    const auto listing = vk::lastListing();
    browser.show (listing, playingIndex (listing));
}

int Screen::playingIndex (const juce::Array<vk::LibraryKit>& listing) const
{
    juce::File folder;
    std::string text;
    processor.kitSource (folder, text);
    return vk::indexOfKit (listing, folder, processor.kitInfo().id, text);
}

void Screen::closeBrowser()
{
    browser.close();
    // Every band is drawn afresh where the browser lay.
    headerDrawn = padsDrawn = false;
    lowerPanelKey.reset();
}

void Screen::pickFromBrowser (int position)
{
    const auto* entry = browser.entryAt (position);
    if (entry == nullptr)
        return;
    const auto chosen = *entry;
    closeBrowser();
    loadEntry (chosen);
}

bool Screen::browserKey (const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::escapeKey)
        closeBrowser();
    else if (code == juce::KeyPress::returnKey)
        pickFromBrowser (browser.cursorPosition());
    else if (code == juce::KeyPress::upKey)
        browser.moveCursor (-1);
    else if (code == juce::KeyPress::downKey)
        browser.moveCursor (+1);
    else if (code == juce::KeyPress::pageUpKey)
        browser.moveCursor (-KitBrowser::kRows);
    else if (code == juce::KeyPress::pageDownKey)
        browser.moveCursor (+KitBrowser::kRows);
    else if (code == juce::KeyPress::homeKey)
        browser.cursorTo (0);
    else if (code == juce::KeyPress::endKey)
        browser.cursorTo (browser.shownCount() - 1);
    else if (code == juce::KeyPress::backspaceKey)
        browser.backspace();
    else if (!key.getModifiers().isCommandDown() && !key.getModifiers().isCtrlDown())
        browser.type (key.getTextCharacter());
    else
        return false; // a host's or the system's shortcut
    return true;
}

bool Screen::pressKey (int character)
{
    if (character < '1' || character > '8')
        return false;
    const int pad = character - '1';
    if (pad >= padCount())
        return false;
    processor.triggerPad (pad, 0.9f);
    selectedPad = lastHitPad = pad;
    return true;
}

//==============================================================================
juce::PopupMenu Screen::lfoMenu (int lfo, int field)
{
    juce::PopupMenu menu;
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param (vk::lfoId (selectedPad, lfo, field)));
    if (choice == nullptr)
        return menu;
    for (int i = 0; i < choice->choices.size(); ++i)
        menu.addItem (i + 1, choice->choices[i].toUpperCase(), true, i == choice->getIndex());
    return menu;
}

juce::PopupMenu Screen::outputMenu()
{
    juce::PopupMenu menu;
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param (vk::outputId (selectedPad)));
    const int current = choice != nullptr ? choice->getIndex() : 0;
    const auto names = vk::outputNames();
    for (int i = 0; i < names.size(); ++i)
    {
        auto text = names[i].toUpperCase();
        if (i > 0 && !outputLive (i))
            text << " (OFF IN THE HOST)";
        menu.addItem (i + 1, text, true, i == current);
    }
    return menu;
}

juce::String Screen::shortInstanceId() const { return processor.getInstanceId().substring (0, 8); }

juce::PopupMenu Screen::titleMenu()
{
    juce::PopupMenu menu;
    menu.addItem (1, "INSTANCE " + shortInstanceId().toUpperCase() + " (COPY ID)");
    menu.addItem (2, "PROGRAM CHANGES LOAD KITS", true, processor.followsProgramChanges());
    menu.addSeparator();
    for (int s = vk::look::kMinScale; s <= vk::look::kMaxScale; ++s)
        menu.addItem (kScaleItem + s,
                      "SCREEN " + juce::String (s) + "X (" + juce::String (vk::look::screenWidth (s)) + " X "
                          + juce::String (vk::look::screenHeight (s)) + ")",
                      true, s == scale);
    return menu;
}

void Screen::applyTitleChoice (int itemId)
{
    if (itemId == 1)
    {
        juce::SystemClipboard::copyTextToClipboard (shortInstanceId());
        setStatus ("COPIED INSTANCE ID " + shortInstanceId(), false);
    }
    else if (itemId == 2)
    {
        const bool on = !processor.followsProgramChanges();
        processor.setFollowsProgramChanges (on);
        // The option is saved with the song: the host is told it has something new to save.
        processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
        setStatus (on ? "PROGRAM CHANGES LOAD KITS" : "PROGRAM CHANGES IGNORED", false);
    }
    else if (itemId >= kScaleItem + vk::look::kMinScale && itemId <= kScaleItem + vk::look::kMaxScale)
    {
        setScale (itemId - kScaleItem);
        const juce::String text = "SCREEN " + juce::String (scale) + "X";
        if (vk::scale::save (scale))
            setStatus (text, false);
        else
            setStatus (text + ", NOT KEPT: CANNOT WRITE " + vk::settings::file().getFullPathName(), true);
    }
}

void Screen::chooseFromTitle()
{
    const auto area = screenArea (layout::kTitleLine);
    juce::Component::SafePointer<Screen> self (this);
    titleMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withTargetScreenArea (area),
                               [self] (int result)
                               {
                                   if (self != nullptr)
                                       self->applyTitleChoice (result);
                               });
}

void Screen::applyChoice (const juce::String& parameterId, int itemId)
{
    auto* p = param (parameterId);
    if (itemId <= 0 || p == nullptr)
        return;
    p->beginChangeGesture();
    p->setValueNotifyingHost (p->convertTo0to1 ((float) (itemId - 1)));
    p->endChangeGesture();
}

void Screen::chooseLfo (int lfo, int field)
{
    const auto area = screenArea (layout::lfoField (lfo, field));
    const auto id = vk::lfoId (selectedPad, lfo, field);
    juce::Component::SafePointer<Screen> self (this);
    lfoMenu (lfo, field)
        .showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withTargetScreenArea (area),
                        [self, id] (int result)
                        {
                            if (self != nullptr)
                                self->applyChoice (id, result);
                        });
}

void Screen::chooseOutput()
{
    const auto area = screenArea (layout::kOutButton);
    const auto id = vk::outputId (selectedPad);
    juce::Component::SafePointer<Screen> self (this);
    outputMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withTargetScreenArea (area),
                                [self, id] (int result)
                                {
                                    if (self != nullptr)
                                        self->applyChoice (id, result);
                                });
}

//==============================================================================
void Screen::stepKit (int delta)
{
    // The last listing, without a scan: a click costs a copy of it whatever the library holds. The
    // housekeeping thread makes it afresh about once a second, so a kit added or removed is seen by then.
    const auto listing = vk::lastListing();
    const int count = listing.size();
    if (count == 0)
        return;
    const int current = playingIndex (listing);
    const int n = current < 0 ? 0 : current + delta;
    const int index = (count + n % count) % count;
    loadEntry (listing.getReference (index));
}

void Screen::loadEntry (const vk::LibraryKit& entry)
{
    if (processor.loadLibraryKit (entry))
        setStatus (VortakiProcessor::loadedNotice (processor.kitInfo()), false);
    else
        setStatus ("REJECTED " + entry.name, true);
}

// What OPEN and a drop import into the library rather than open where it lies: a package, a Hydrogen kit
// (.h2drumkit, its folder or its drumkit.xml) or an SFZ kit.
static bool isImported (const juce::File& file)
{
    if (file.isDirectory())
        return !file.getChildFile ("kit.json").existsAsFile() && file.getChildFile ("drumkit.xml").existsAsFile();
    return file.hasFileExtension (".vortaki;.h2drumkit;.sfz") || file.getFileName().equalsIgnoreCase ("drumkit.xml");
}

void Screen::openKit (const juce::File& file)
{
    if (isImported (file))
    {
#if VORTAKI_HAS_PACKAGES
        juce::String message;
        std::vector<std::string> notCarried; // the command line lists them; the screen shows that it imported
        const auto folder = vk::importAnyKit (file, notCarried, message);
        if (folder == juce::File())
            setStatus ("CANNOT OPEN: " + message, true);
        else if (processor.loadKitFolder (folder))
        {
            const auto added = processor.kitInfo();
            setStatus ("ADDED " + added.name + " TO YOUR KITS. " + juce::String (added.padNames.size()) + "/8 PADS",
                       false);
        }
#else
        setStatus ("CANNOT OPEN: this build cannot read packages", true);
#endif
        return;
    }
    if (processor.loadKitFolder (file))
        setStatus (VortakiProcessor::loadedNotice (processor.kitInfo()), false);
    else
        setStatus ("NOT A KIT: " + file.getFileName(), true);
}

bool Screen::isInterestedInFileDrag (const juce::StringArray& files)
{
    if (files.size() != 1)
        return false;
    const juce::File f (files[0]);
    return isImported (f) || f.getFileName() == "kit.json"
           || (f.isDirectory() && f.getChildFile ("kit.json").existsAsFile());
}

void Screen::filesDropped (const juce::StringArray& files, int, int)
{
    if (isInterestedInFileDrag (files))
        openKit (juce::File (files[0]));
}

int Screen::openFlags()
{
    return juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
           | juce::FileBrowserComponent::canSelectDirectories;
}

const juce::String& Screen::openPatterns()
{
    static const juce::String patterns ("*.vortaki;kit.json;*.h2drumkit;drumkit.xml;*.sfz");
    return patterns;
}

juce::File Screen::openStart()
{
    const auto& last = lastOpenFolder();
    return last.isDirectory() ? last : vk::libraryFolder();
}

void Screen::openChosen (const juce::File& file)
{
    if (file == juce::File())
        return;
    lastOpenFolder() = file.getParentDirectory();
    openKit (file);
}

void Screen::chooseKit()
{
    // The dialogs of Linux's desktops and of Windows choose files or folders, never both: a kit may be either,
    // so JUCE's own dialog is used there.
#if JUCE_MAC
    constexpr bool native = true;
#else
    constexpr bool native = false;
#endif
    chooser = std::make_unique<juce::FileChooser> ("Open a kit", openStart(), openPatterns(), native);
    juce::Component::SafePointer<Screen> self (this);
    chooser->launchAsync (openFlags(),
                          [self] (const juce::FileChooser& fc)
                          {
                              if (self != nullptr)
                                  self->openChosen (fc.getResult());
                          });
}

void Screen::shareKit()
{
    auto name = processor.kitInfo().name;
    if (name.isEmpty())
        name = "Kit";
    const auto proposed = juce::File::getSpecialLocation (juce::File::userDesktopDirectory)
                              .getChildFile (juce::File::createLegalFileName (name) + ".vortaki");
    chooser = std::make_unique<juce::FileChooser> ("Share this kit as a .vortaki file", proposed, "*.vortaki");
    juce::Component::SafePointer<Screen> self (this);
    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::warnAboutOverwriting,
                          [self] (const juce::FileChooser& fc)
                          {
                              if (self != nullptr)
                                  self->shareTo (fc.getResult());
                          });
}

void Screen::shareTo (const juce::File& chosen)
{
    if (chosen == juce::File())
        return;
    const auto target = chosen.withFileExtension (".vortaki");
    juce::File folder;
    std::string text;
    processor.kitSource (folder, text);
#if VORTAKI_HAS_PACKAGES
    juce::String message;
    bool ok = false;
    if (folder != juce::File())
        ok = vk::exportKit (folder, target, message);
    else
    {
        // A kit kept as text (the built-in one) is exported from a folder made for the purpose.
        const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
        juce::File fresh;
        do
            fresh =
                temp.getChildFile ("temp_" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        while (fresh.exists());
        if (fresh.createDirectory()
            && fresh.getChildFile ("kit.json").replaceWithText (juce::String::fromUTF8 (text.c_str())))
            ok = vk::exportKit (fresh, target, message);
        else
            message = "cannot write a temporary folder";
        fresh.deleteRecursively();
    }
    if (ok)
        setStatus ("SAVED " + target.getFileName(), false);
    else
        setStatus ("CANNOT SAVE: " + message, true);
#else
    juce::ignoreUnused (folder, text);
    setStatus ("CANNOT SAVE: this build cannot write packages", true);
#endif
}
