#pragma once

#include <cstdint>
#include <vector>

namespace image {

// Lanczos-3 (windowed sinc) resampling of 8-bit images with 1 to 4 interleaved channels, done as two
// separable passes in 16-bit fixed point, with SSE2 where the processor has it. The weights of each pass
// depend only on the two sizes, so they are computed once and reused across every row or column, and
// the buffers are kept from one image to the next.
class LanczosResampler
{
public:
    // Resamples `source` (width x height x channels bytes, rows packed) to the target size into `target`.
    void resample(const std::uint8_t *source, int width, int height, int channels, int target_width, int target_height,
                  std::vector<std::uint8_t> &target);

private:
    struct Weights {
        int source_size = 0;
        int target_size = 0;
        int taps = 0;                     // weights per target pixel, a multiple of 8
        std::vector<int> first;           // first source pixel of each target pixel
        std::vector<std::int16_t> values; // taps per target pixel, scaled by 2^14; zero past the filter
    };
    static void compute(Weights &weights, int source_size, int target_size);

    Weights m_horizontal;
    Weights m_vertical;
    std::vector<std::int16_t> m_planes;  // one source row, a plane per channel, padded with zeros
    std::vector<std::uint8_t> m_between; // after the horizontal pass: per source row, a plane per channel
    std::vector<std::uint8_t> m_row;     // one target row, a plane per channel
};

} // namespace image
