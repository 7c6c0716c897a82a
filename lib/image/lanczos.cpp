/*
 * Resizes 8-bit images of interleaved channels with a three-lobed Lanczos filter, first along the
 * rows, then along the columns. compute() turns a pair of sizes into integer weights for each
 * target pixel, and resample() applies them, using SSE2 where it is available and plain loops for
 * the rest, with the same results. Weights and working buffers stay in the object between calls,
 * so images of equal size reuse them, and one object must not serve two threads at once.
 */
#include "image/lanczos.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define VELMORA_SSE2 1
#endif

namespace image {
namespace {

// 14 fraction bits: a weight fits in 16 bits and a sum of 8-bit samples over the taps in 32.
constexpr int kPrecision = 14;
constexpr double kSupport = 3.0;
constexpr double kPi = 3.14159265358979323846;

double sinc(double x)
{
    // The limit at 0 is 1; the division below would give 0/0.
    if (x == 0.0)
        return 1.0;
    x *= kPi;
    return std::sin(x) / x;
}

// The outer lobes can be negative: at 1.5 the value is about -0.135. Sums can therefore leave the
// range 0 to 255, which is why every result is clamped.
double lanczos3(double x)
{
    return std::fabs(x) < kSupport ? sinc(x) * sinc(x / kSupport) : 0.0;
}

// Adds one half before dropping the fraction bits: a sum of 1646592, which is 100.5 times 16384,
// gives 101. Negative sums end at 0.
std::uint8_t clamp_round(std::int32_t sum)
{
    return static_cast<std::uint8_t>(std::clamp((sum + (1 << (kPrecision - 1))) >> kPrecision, 0, 255));
}

std::int32_t dot(const std::int16_t *a, const std::int16_t *w, int taps)
{
    std::int32_t sum = 0;
    for (int k = 0; k < taps; ++k)
        sum += static_cast<std::int32_t>(a[k]) * w[k];
    return sum;
}

} // namespace

// Fills in, for each target pixel, the first source pixel it reads and a fixed number of weights.
// Both sizes must be positive. When the sizes match those of the last call, the table is kept as
// it is.
void LanczosResampler::compute(Weights &weights, int source_size, int target_size)
{
    if (weights.source_size == source_size && weights.target_size == target_size)
        return;
    const double scale = static_cast<double>(source_size) / target_size;
    // Reducing widens the filter to cover every source pixel; enlarging keeps it at its own support.
    const double filter_scale = std::max(scale, 1.0);
    const double support = kSupport * filter_scale;
    const int reach = static_cast<int>(std::ceil(support)) * 2 + 1;
    // Rounded up to a multiple of 8 for the vector code. Enlarging has a support of 3, so a reach
    // of 7 and 8 taps; halving has 6, 13 and 16.
    const int taps = (reach + 7) / 8 * 8;

    weights.source_size = source_size;
    weights.target_size = target_size;
    weights.taps = taps;
    weights.first.assign(static_cast<std::size_t>(target_size), 0);
    // Weights start at zero and stay so for taps beyond the window, so whatever pixel such a tap
    // reads adds nothing.
    weights.values.assign(static_cast<std::size_t>(target_size) * static_cast<std::size_t>(taps), 0);
    std::vector<double> raw(static_cast<std::size_t>(taps));
    for (int i = 0; i < target_size; ++i) {
        const double centre = (i + 0.5) * scale;
        // The window is cut off at the image's edges. Going from 4 pixels to 8, target 0 is
        // centred at 0.25 and reads sources 0 to 2 only; dividing by the total then makes up for
        // the missing part.
        const int low = std::max(0, static_cast<int>(centre - support + 0.5));
        const int high = std::min(source_size, static_cast<int>(centre + support + 0.5));
        double total = 0.0;
        int n = 0;
        for (int j = low; j < high && n < taps; ++j, ++n) {
            raw[static_cast<std::size_t>(n)] = lanczos3((j - centre + 0.5) / filter_scale);
            total += raw[static_cast<std::size_t>(n)];
        }
        weights.first[static_cast<std::size_t>(i)] = low;
        std::int16_t *out = &weights.values[static_cast<std::size_t>(i) * static_cast<std::size_t>(taps)];
        // Rounded so that the weights still sum to exactly one: a flat image stays flat.
        int given = 0;
        int largest = 0;
        for (int k = 0; k < n; ++k) {
            const double w = total != 0.0 ? raw[static_cast<std::size_t>(k)] / total : 0.0;
            out[k] = static_cast<std::int16_t>(std::lround(w * (1 << kPrecision)));
            given += out[k];
            if (out[k] > out[largest])
                largest = k;
        }
        // The largest weight takes the rounding error, where it matters least. Three equal weights
        // round to 5461 each, 16383 in all, so the first becomes 5462.
        if (n > 0)
            out[largest] = static_cast<std::int16_t>(out[largest] + ((1 << kPrecision) - given));
    }
}

// `source` holds rows without gaps between them, and `channels` samples per pixel. It is read only
// in the horizontal pass, before `target` is resized.
void LanczosResampler::resample(const std::uint8_t *source, int width, int height, int channels, int target_width,
                                int target_height, std::vector<std::uint8_t> &target)
{
    compute(m_horizontal, width, target_width);
    compute(m_vertical, height, target_height);
    const auto w_size = static_cast<std::size_t>(width);
    const auto tw_size = static_cast<std::size_t>(target_width);
    const auto c_size = static_cast<std::size_t>(channels);
    const int h_taps = m_horizontal.taps;
    const int v_taps = m_vertical.taps;

    // Horizontal pass. Each source row is split into 16-bit planes, padded so that every target pixel
    // can read all its taps; the result is kept as 8-bit planes.
    const std::size_t plane_size = w_size + static_cast<std::size_t>(h_taps);
    // Rows overwrite only the first `width` samples of each plane, so the padding needs zeroing
    // just once per call.
    m_planes.assign(plane_size * c_size, 0);
    // Laid out by source row, then channel, then target column, so that the vertical pass can run
    // along contiguous samples.
    m_between.resize(tw_size * c_size * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const std::uint8_t *in = source + static_cast<std::size_t>(y) * w_size * c_size;
        for (std::size_t x = 0; x < w_size; ++x) {
            for (std::size_t c = 0; c < c_size; ++c)
                m_planes[c * plane_size + x] = in[x * c_size + c];
        }
        for (std::size_t c = 0; c < c_size; ++c) {
            const std::int16_t *plane = &m_planes[c * plane_size];
            std::uint8_t *out = &m_between[(static_cast<std::size_t>(y) * c_size + c) * tw_size];
            int x = 0;
#ifdef VELMORA_SSE2
            // Eight taps occur only when the width is kept or enlarged; reductions use the plain
            // loop below. Four target pixels are made at a time, each from one load of eight
            // samples and eight weights.
            if (h_taps == 8) {
                const __m128i round = _mm_set1_epi32(1 << (kPrecision - 1));
                for (; x + 4 <= target_width; x += 4) {
                    __m128i m[4];
                    for (int j = 0; j < 4; ++j) {
                        const auto at = static_cast<std::size_t>(x + j);
                        const __m128i pixels =
                            _mm_loadu_si128(reinterpret_cast<const __m128i *>(plane + m_horizontal.first[at]));
                        const __m128i w =
                            _mm_loadu_si128(reinterpret_cast<const __m128i *>(&m_horizontal.values[at * 8]));
                        m[j] = _mm_madd_epi16(pixels, w);
                    }
                    // Four sums of four lanes each, side by side.
                    const __m128i s01 = _mm_add_epi32(_mm_unpacklo_epi32(m[0], m[1]), _mm_unpackhi_epi32(m[0], m[1]));
                    const __m128i s23 = _mm_add_epi32(_mm_unpacklo_epi32(m[2], m[3]), _mm_unpackhi_epi32(m[2], m[3]));
                    __m128i sums = _mm_add_epi32(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23));
                    sums = _mm_srai_epi32(_mm_add_epi32(sums, round), kPrecision);
                    // The two saturating packs do the clamping to 0 to 255 that clamp_round() does
                    // in the plain loop.
                    const __m128i words = _mm_packs_epi32(sums, sums);
                    const __m128i bytes = _mm_packus_epi16(words, words);
                    const int four = _mm_cvtsi128_si32(bytes);
                    std::copy_n(reinterpret_cast<const std::uint8_t *>(&four), 4, out + x);
                }
            }
#endif
            // Finishes the row: the last 2 pixels of 10 after the vector code, or all of them when
            // it did not run.
            for (; x < target_width; ++x) {
                const auto at = static_cast<std::size_t>(x);
                out[x] = clamp_round(dot(plane + m_horizontal.first[at],
                                         &m_horizontal.values[at * static_cast<std::size_t>(h_taps)], h_taps));
            }
        }
    }

    // Vertical pass, a whole plane row at a time; then the channels are interleaved again.
    target.resize(tw_size * c_size * static_cast<std::size_t>(target_height));
    m_row.resize(tw_size);
    std::vector<const std::uint8_t *> rows(static_cast<std::size_t>(v_taps));
    for (int y = 0; y < target_height; ++y) {
        const auto at = static_cast<std::size_t>(y);
        const int first = m_vertical.first[at];
        const std::int16_t *w = &m_vertical.values[at * static_cast<std::size_t>(v_taps)];
        std::uint8_t *out = target.data() + at * tw_size * c_size;
        for (std::size_t c = 0; c < c_size; ++c) {
            // Taps past the last row carry no weight; any row will do for them.
            for (int k = 0; k < v_taps; ++k) {
                // The clamp keeps the row pointers inside `m_between`, as this pass has no padding
                // rows.
                const int row = std::min(first + k, height - 1);
                rows[static_cast<std::size_t>(k)] = &m_between[(static_cast<std::size_t>(row) * c_size + c) * tw_size];
            }
            std::size_t i = 0;
#ifdef VELMORA_SSE2
            const __m128i zero = _mm_setzero_si128();
            const __m128i round = _mm_set1_epi32(1 << (kPrecision - 1));
            for (; i + 8 <= tw_size; i += 8) {
                // Both halves start from the rounding term, so it is added once per pixel, not
                // once per pair of taps.
                __m128i low = round;
                __m128i high = round;
                // Taps are taken in pairs, which relies on their number being even; compute()
                // makes it a multiple of 8.
                for (int k = 0; k < v_taps; k += 2) {
                    const __m128i a = _mm_unpacklo_epi8(
                        _mm_loadl_epi64(reinterpret_cast<const __m128i *>(rows[static_cast<std::size_t>(k)] + i)),
                        zero);
                    const __m128i b = _mm_unpacklo_epi8(
                        _mm_loadl_epi64(reinterpret_cast<const __m128i *>(rows[static_cast<std::size_t>(k) + 1] + i)),
                        zero);
                    // Packs two weights into one lane to match the interleaved samples of rows k
                    // and k + 1. The casts to unsigned matter: a negative w[k] would otherwise
                    // spread its sign bits over w[k + 1].
                    const __m128i pair = _mm_set1_epi32(
                        static_cast<int>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(w[k + 1])) << 16) |
                                         static_cast<std::uint16_t>(w[k])));
                    low = _mm_add_epi32(low, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), pair));
                    high = _mm_add_epi32(high, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), pair));
                }
                const __m128i words =
                    _mm_packs_epi32(_mm_srai_epi32(low, kPrecision), _mm_srai_epi32(high, kPrecision));
                _mm_storel_epi64(reinterpret_cast<__m128i *>(m_row.data() + i), _mm_packus_epi16(words, words));
            }
#endif
            // Covers the columns left over after groups of eight, or the whole row without SSE2.
            for (; i < tw_size; ++i) {
                std::int32_t sum = 0;
                for (int k = 0; k < v_taps; ++k)
                    sum += static_cast<std::int32_t>(rows[static_cast<std::size_t>(k)][i]) * w[k];
                m_row[i] = clamp_round(sum);
            }
            for (std::size_t x = 0; x < tw_size; ++x)
                out[x * c_size + c] = m_row[x];
        }
    }
}

} // namespace image
