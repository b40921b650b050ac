// The screen's look: the canvas and the world turned into the kit's palette with an ordered dither, their
// saturated pixels blurred into a glow, and both scaled two, three or four times into the shown picture with
// a colour fringe, grain, a vignette and phosphor persistence.
//
// Each step is defined at every scale: the palette, the dither and the glow on canvas pixels; the fringe as
// red taken one screen column ahead; the grain one value a screen pixel, each screen row starting its width
// plus 7 further along the grain's sequence; the vignette over the picture's own width and height; the
// persistence a screen pixel's own last value. At 3x this is the picture as it was first defined.
//
// Every step is defined on whole numbers where it meets a pixel, so the fast form (tables, incremental
// indices, one row built once and used for each of its screen rows) and the plain per-pixel form give the
// same bytes; the plain form is kept as the reference the fast one is checked and measured against.
#pragma once

#include "Layout.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vk::look
{

inline constexpr int kWidth = layout::kCanvasWidth; // canvas and world width
inline constexpr int kCanvasHeight = layout::kCanvasHeight;
inline constexpr int kWorldHeight = layout::kWorldHeight;
// Screen pixels to a canvas pixel each way: 2 (600 x 598), 3 (900 x 897, the first one) or 4 (1200 x 1196).
inline constexpr int kMinScale = 2;
inline constexpr int kMaxScale = 4;
inline constexpr int kScale = 3;
constexpr int screenWidth (int scale) { return kWidth * scale; }
constexpr int screenHeight (int scale) { return kCanvasHeight * scale; }
inline constexpr int kScreenWidth = screenWidth (kScale);   // 900
inline constexpr int kScreenHeight = screenHeight (kScale); // 897
inline constexpr int kMaxScreenWidth = screenWidth (kMaxScale);
// Where a screen row's grain starts, after the last row's: the width and 7 more (907 at 3x).
constexpr uint32_t grainRowStep (int scale) { return (uint32_t) screenWidth (scale) + 7u; }

inline constexpr int kBayer[16] = { 0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5 };

// Runs the wide (AVX2) loops where the machine has them (the default) or the baseline ones everywhere, so
// that both can be checked on one machine. Returns the former setting.
bool useWideLoops (bool on);

// Palette index 0-5 of a grey pixel with this green value at (x, y), by the ordered dither.
int greyIndex (uint8_t green, int x, int y);
// Whether a pixel is saturated enough to keep its own colour and glow.
bool isColour (uint8_t r, uint8_t g, uint8_t b);

// Converts one picture, 300 wide, into palette colours (rgb, 3 bytes a pixel) and its glow (3 floats a pixel,
// 0-1, zero but for colour pixels). Rows are 0xAARRGGBB words, `stride` words apart: premultiplied ones (the
// canvas) are read un-premultiplied, and their first `maskRows` rows only where alpha reaches 40 (mask, one
// byte a pixel; rows past maskRows get 1); plain ones (the world, 0x00RRGGBB) are read as they are and mask
// may be null. glowRows gets 1 for each row holding any glow. palette: 6 x 0xRRGGBB.
void convert (const uint32_t* argb, int stride, int height, bool premultiplied, int maskRows, const uint32_t* palette,
              uint8_t* rgb, float* glow, uint8_t* mask, uint8_t* glowRows);

// The 5 x 5 box blur of a glow image 300 wide, edges clamped. scratch holds 300 x height x 3 floats.
void blur (const float* in, float* out, int height, float* scratch, const uint8_t* glowRows);

// What moves the composition from frame to frame.
struct Frame
{
    float gain = 1.0f;              // overall brightness, raised by pulses
    int noiseAmp = 0;               // grain, in 0-255 units either way
    uint32_t noiseStart = 0;        // where this frame's grain starts in the grain sequence
    int worldShift[kWorldHeight]{}; // horizontal shift of each world row where the world shows through
    int scale = kScale;             // kMinScale to kMaxScale; the picture is screenWidth x screenHeight of it
};

// The grain of the pixel at sequence index i (0-65535): -128 to 127.
int grain (uint32_t i);

// Composes the picture at the frame's scale into screenRgb (which holds the last frame at that scale, for the
// persistence; each screen row as its red, green and blue runs of a row's width) and into the opaque
// 0xffRRGGBB words of out (rows outStride words apart).
void compose (const Frame& frame, const uint8_t* canvasRgb, const float* canvasAccum, const uint8_t* canvasMask,
              const uint8_t* worldRgb, const float* worldAccum, uint8_t* screenRgb, uint32_t* out, int outStride);
// The same picture, pixel by pixel as written in the definition.
void composePlain (const Frame& frame, const uint8_t* canvasRgb, const float* canvasAccum, const uint8_t* canvasMask,
                   const uint8_t* worldRgb, const float* worldAccum, uint8_t* screenRgb, uint32_t* out, int outStride);

struct NoiseTable;

// The post-processing from frame to frame, the same bytes as convert, blur and compose in whole numbers: the
// glow's box blur sums 25 samples of 0-255 (S), whose glow is 140 S / 6375 rounded (the floating form stays
// far enough from every half to round alike); the rows of the canvas and of the world whose words and palette
// are those of the last frame keep their colours, glow and values. Its buffers are made once.
class PostProcessor
{
public:
    PostProcessor();
    ~PostProcessor();

    // One frame: canvas (premultiplied words, rows canvasStride words apart) and world (0x00RRGGBB, 300 x 96)
    // into canvasRgb, canvasMask, worldRgb (as convert leaves them), screenRgb and out (as compose does).
    // The three converted buffers are those of the last call, as it left them: kept rows are not rewritten.
    void render (const Frame& frame, const uint32_t* canvas, int canvasStride, const uint32_t* world,
                 const uint32_t* palette, uint8_t* canvasRgb, uint8_t* canvasMask, uint8_t* worldRgb,
                 uint8_t* screenRgb, uint32_t* out, int outStride);

    // Each canvas row's red, green and blue values before the grain, 0-395, a plane of kBaseStride each.
    static constexpr int kBaseStride = 304;

private:
    struct Picture
    {
        explicit Picture (int height);
        int height;
        std::vector<uint8_t> glow;     // 0-255, 3 a pixel, zero but for colour pixels
        std::vector<uint16_t> rowSums; // the row pass of the blur: 5 samples
        std::vector<int16_t> base;     // rgb plus glow units, 3 planes of kBaseStride a row
        std::vector<uint8_t> glowRows, dirty;
        std::vector<int16_t> from, to; // the changed span of each dirty row, pixels
        std::vector<uint32_t> last;    // the words of the last frame
    };
    void finish (Picture& p, const uint8_t* rgb);

    Picture canvasPicture{ kCanvasHeight }, worldPicture{ kWorldHeight };
    std::unique_ptr<NoiseTable> noise;
    uint32_t lastPalette[6]{};
    bool kept = false; // whether the pictures hold the last frame
};

// The colours of `count` opaque words (0xAARRGGBB) as blue, green and red bytes, three a pixel: the layout of
// an RGB image of JUCE's on this platform, which a window copies where it blends an ARGB one.
void wordsToBgr (const uint32_t* words, uint8_t* bytes, int count);

} // namespace vk::look
