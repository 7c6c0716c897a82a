#pragma once

#include <cstdint>
#include <vector>

namespace add {

// Lanczos-3 (windowed sinc) resampling of 8-bit images with 1 to 4 interleaved channels, done as two
// separable passes in fixed point. The weights of each pass depend only on the two sizes, so they are
// computed once per pass and reused across every row or column.
class LanczosResampler
{
public:
    // Resamples `source` (width x height x channels bytes, rows packed) to the target size into `target`,
    // reusing the buffers this object holds.
    void resample(const std::uint8_t *source, int width, int height, int channels, int target_width,
                  int target_height, std::vector<std::uint8_t> &target);

private:
    struct Weights {
        int source_size = 0;
        int target_size = 0;
        int taps = 0;                   // weights per target pixel
        std::vector<int> first;         // first source pixel of each target pixel
        std::vector<std::int32_t> values; // taps per target pixel, scaled by 2^kPrecision
    };
    static void compute(Weights &weights, int source_size, int target_size);

    Weights m_horizontal;
    Weights m_vertical;
    std::vector<std::uint8_t> m_between; // after the horizontal pass
};

} // namespace add
