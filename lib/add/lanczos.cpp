/*
 * Resizes packed 8-bit images with a Lanczos-3 filter, first across each row and then down the
 * columns. compute turns a pair of sizes into integer weights, one fixed-length run per target
 * pixel, and resample applies them to every channel alike. The object keeps its weights and the
 * in-between image from call to call, so one object must not serve two threads at once.
 */
#include "add/lanczos.h"

#include <algorithm>
#include <cmath>

namespace add {
namespace {

// 22 fraction bits leave room in 32 bits for a sum of 8-bit samples over the taps.
constexpr int kPrecision = 22;
constexpr double kSupport = 3.0;
constexpr double kPi = 3.14159265358979323846;

double sinc(double x)
{
    // The limit at zero is 1; the division below would give 0/0.
    if (x == 0.0)
        return 1.0;
    x *= kPi;
    return std::sin(x) / x;
}

// The wider sinc is the window that fades the filter out towards three units either side; beyond
// them the weight is zero.
double lanczos3(double x)
{
    return std::fabs(x) < kSupport ? sinc(x) * sinc(x / kSupport) : 0.0;
}

std::uint8_t clamp_round(std::int32_t sum)
{
    // Adding half a unit before the shift rounds to nearest: a sum worth 100.5 becomes 101. The
    // filter has negative lobes, so a sharp edge can overshoot to, say, 260 or -4, and the clamp
    // brings these to 255 and 0.
    const std::int32_t value = (sum + (1 << (kPrecision - 1))) >> kPrecision;
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

} // namespace

void LanczosResampler::compute(Weights &weights, int source_size, int target_size)
{
    // The weights depend on nothing but the two sizes, so a run of equally sized images computes
    // them once.
    if (weights.source_size == source_size && weights.target_size == target_size)
        return;
    const double scale = static_cast<double>(source_size) / target_size;
    // Reducing widens the filter to cover every source pixel; enlarging keeps it at its own support.
    const double filter_scale = std::max(scale, 1.0);
    const double support = kSupport * filter_scale;
    // Room for the widest window. Reducing 400 pixels to 100 gives scale 4, support 12 and 25
    // taps; any enlargement has support 3 and 7 taps.
    const int taps = static_cast<int>(std::ceil(support)) * 2 + 1;

    weights.source_size = source_size;
    weights.target_size = target_size;
    weights.taps = taps;
    weights.first.assign(static_cast<std::size_t>(target_size), 0);
    weights.values.assign(static_cast<std::size_t>(target_size) * static_cast<std::size_t>(taps), 0);
    std::vector<double> raw(static_cast<std::size_t>(taps));
    for (int i = 0; i < target_size; ++i) {
        // Pixel centres lie at half positions. With scale 4, target pixel 50 is centred on 202,
        // and its window runs from source pixel 190 up to, but not including, 214.
        const double centre = (i + 0.5) * scale;
        const int low = std::max(0, static_cast<int>(centre - support + 0.5));
        const int high = std::min(source_size, static_cast<int>(centre + support + 0.5));
        double total = 0.0;
        int n = 0;
        for (int j = low; j < high && n < taps; ++j, ++n) {
            raw[static_cast<std::size_t>(n)] = lanczos3((j - centre + 0.5) / filter_scale);
            total += raw[static_cast<std::size_t>(n)];
        }
        // A window cut off by the image's edge has fewer than taps weights; the rest of its run
        // keeps the zeros from assign.
        weights.first[static_cast<std::size_t>(i)] = low;
        std::int32_t *out = &weights.values[static_cast<std::size_t>(i) * static_cast<std::size_t>(taps)];
        for (int k = 0; k < n; ++k) {
            // Dividing by the total makes the weights add up to one, so that a flat area keeps its
            // brightness, also at the edges where part of the window is missing.
            const double w = total != 0.0 ? raw[static_cast<std::size_t>(k)] / total : 0.0;
            out[k] = static_cast<std::int32_t>(std::lround(w * (1 << kPrecision)));
        }
    }
}

void LanczosResampler::resample(const std::uint8_t *source, int width, int height, int channels, int target_width,
                                int target_height, std::vector<std::uint8_t> &target)
{
    compute(m_horizontal, width, target_width);
    compute(m_vertical, height, target_height);

    // Horizontal pass: height rows of target_width pixels.
    const std::size_t between_row = static_cast<std::size_t>(target_width) * static_cast<std::size_t>(channels);
    m_between.resize(between_row * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        const std::uint8_t *in = source + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * channels;
        std::uint8_t *out = m_between.data() + static_cast<std::size_t>(y) * between_row;
        for (int x = 0; x < target_width; ++x) {
            const int first = m_horizontal.first[static_cast<std::size_t>(x)];
            // Close to the right edge a full run of taps would read past the row, so it is cut to
            // the pixels left; the weights dropped are zeros.
            const int n = std::min(m_horizontal.taps, width - first);
            const std::int32_t *w =
                &m_horizontal.values[static_cast<std::size_t>(x) * static_cast<std::size_t>(m_horizontal.taps)];
            for (int c = 0; c < channels; ++c) {
                std::int32_t sum = 0;
                const std::uint8_t *p = in + static_cast<std::size_t>(first) * channels + c;
                for (int k = 0; k < n; ++k)
                    sum += w[k] * p[k * channels];
                out[static_cast<std::size_t>(x) * channels + c] = clamp_round(sum);
            }
        }
    }

    // Vertical pass: each target row from the taps' rows, a whole row at a time for the cache.
    target.resize(between_row * static_cast<std::size_t>(target_height));
    // Totals for one target row, gathered source row by source row and rounded only when all taps
    // are in.
    std::vector<std::int32_t> sums(between_row);
    for (int y = 0; y < target_height; ++y) {
        const int first = m_vertical.first[static_cast<std::size_t>(y)];
        const int n = std::min(m_vertical.taps, height - first);
        const std::int32_t *w =
            &m_vertical.values[static_cast<std::size_t>(y) * static_cast<std::size_t>(m_vertical.taps)];
        std::fill(sums.begin(), sums.end(), 0);
        for (int k = 0; k < n; ++k) {
            const std::int32_t weight = w[k];
            // Skips the zeros that fill up short windows, saving a pass over a whole row for each.
            if (weight == 0)
                continue;
            const std::uint8_t *row = m_between.data() + static_cast<std::size_t>(first + k) * between_row;
            for (std::size_t i = 0; i < between_row; ++i)
                sums[i] += weight * row[i];
        }
        std::uint8_t *out = target.data() + static_cast<std::size_t>(y) * between_row;
        for (std::size_t i = 0; i < between_row; ++i)
            out[i] = clamp_round(sums[i]);
    }
}

} // namespace add
