#include "image/photo_encoder.h"

#include "fileio/file_io.h"
#include "image/image_header.h"
#include "image/lanczos.h"

#include <Magick++.h>
#include <turbojpeg.h>

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace image {

// The image library is set up once, with limits that make a hostile file fail instead of filling
// memory or the disk: no pixel cache on disk at all, and its own threads off (photos are converted
// on our own pool).
void initialise_image_library()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Magick::InitializeMagick(nullptr);
        using namespace MagickLib;
        SetMagickResourceLimit(DiskResource, 0);
        SetMagickResourceLimit(MapResource, magick_int64_t(512) << 20);     // bytes
        SetMagickResourceLimit(MemoryResource, magick_int64_t(1024) << 20); // bytes
        SetMagickResourceLimit(PixelsResource, static_cast<magick_int64_t>(PhotoLimits::kMaxSourcePixels));
        SetMagickResourceLimit(WidthResource, static_cast<magick_int64_t>(PhotoLimits::kMaxSide));
        SetMagickResourceLimit(HeightResource, static_cast<magick_int64_t>(PhotoLimits::kMaxSide));
        SetMagickResourceLimit(ThreadsResource, 1);
    });
}

namespace {

[[noreturn]] void fail(const QString &path, const QString &why)
{
    throw ImageError(QStringLiteral("%1: %2").arg(path, why).toStdString());
}

// Decodes share one memory budget for the whole process: decodes that together would pass it take turns
// instead of failing or driving the machine into swap, so a list of large scans converts on any number of
// threads. Each decode counts what it holds: first the file's bytes, before they are read, then the
// pixels (a header may claim 8000 x 8000 for a 3 KB file: the claim is what is reserved, and what is
// allocated).
class DecodeBudget
{
public:
    static constexpr std::uint64_t kBudget = std::uint64_t(200) << 20;

    DecodeBudget(std::uint64_t bytes, const std::atomic<bool> *stop, const QString &path) : m_bytes(bytes)
    {
        std::unique_lock lock(mutex());
        // One decode always runs, however large: the limits have admitted it already.
        wait(
            lock, [&] { return in_use() == 0 || in_use() + m_bytes <= kBudget; }, stop, path);
        in_use() += m_bytes;
        ++holders();
    }
    ~DecodeBudget()
    {
        {
            std::lock_guard lock(mutex());
            in_use() -= m_bytes;
            --holders();
        }
        changed().notify_all();
    }
    // Adds to what this decode holds, waiting while that would pass the budget. When every decode that
    // holds a share is waiting to add to it, one goes on, so that they never wait for each other forever.
    void grow(std::uint64_t extra, const std::atomic<bool> *stop, const QString &path)
    {
        std::unique_lock lock(mutex());
        ++growers();
        try {
            wait(
                lock, [&] { return in_use() + extra <= kBudget || growers() == holders(); }, stop, path);
        } catch (...) {
            --growers();
            throw;
        }
        --growers();
        in_use() += extra;
        m_bytes += extra;
    }
    // Gives back part of what it holds (the file's bytes, once they are decoded).
    void shrink(std::uint64_t bytes)
    {
        {
            std::lock_guard lock(mutex());
            bytes = std::min(bytes, m_bytes);
            in_use() -= bytes;
            m_bytes -= bytes;
        }
        changed().notify_all();
    }
    DecodeBudget(const DecodeBudget &) = delete;
    DecodeBudget &operator=(const DecodeBudget &) = delete;

private:
    template <class Ready>
    static void wait(std::unique_lock<std::mutex> &lock, Ready ready, const std::atomic<bool> *stop,
                     const QString &path)
    {
        while (!ready()) {
            changed().wait_for(lock, std::chrono::milliseconds(20));
            if (stop && stop->load())
                fail(path, QStringLiteral("cancelled"));
        }
    }
    static int &holders()
    {
        static int count = 0;
        return count;
    }
    static int &growers()
    {
        static int count = 0;
        return count;
    }
    static std::mutex &mutex()
    {
        static std::mutex instance;
        return instance;
    }
    static std::condition_variable &changed()
    {
        static std::condition_variable instance;
        return instance;
    }
    static std::uint64_t &in_use()
    {
        static std::uint64_t bytes = 0;
        return bytes;
    }

    std::uint64_t m_bytes;
};

// What the image library's pixel cache takes for a pixel (16-bit RGBA samples) and what decoding adds.
constexpr std::uint64_t kLibraryBytesPerPixel = 10;
// Buffers larger than this are given back after each photo rather than kept by the thread.
constexpr std::size_t kKeptBufferBytes = std::size_t(32) << 20;

// An uninitialised byte buffer: pages a decoder never writes (a truncated file) are never touched.
class PixelBuffer
{
public:
    std::uint8_t *data() { return m_data.get(); }
    const std::uint8_t *data() const { return m_data.get(); }
    std::size_t size() const { return m_size; }
    void resize(std::size_t size)
    {
        if (size > m_capacity) {
            m_data.reset();
            m_data.reset(new std::uint8_t[size]);
            m_capacity = size;
        }
        m_size = size;
    }
    void release_if_large()
    {
        if (m_capacity > kKeptBufferBytes) {
            m_data.reset();
            m_capacity = 0;
            m_size = 0;
        }
    }

private:
    std::unique_ptr<std::uint8_t[]> m_data;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

// Each worker thread keeps its codec handles and buffers from photo to photo.
struct Workspace {
    tjhandle decoder = tjInitDecompress();
    tjhandle encoder = tjInitCompress();
    PixelBuffer pixels;
    std::vector<std::uint8_t> resized;
    LanczosResampler resampler;
    ~Workspace()
    {
        if (decoder)
            tjDestroy(decoder);
        if (encoder)
            tjDestroy(encoder);
    }
};

#ifndef _WIN32
Workspace &workspace()
{
    thread_local Workspace space;
    return space;
}
#endif

int channels_of(ImageHeader::Colour colour)
{
    switch (colour) {
    case ImageHeader::Colour::Grey: return 1;
    case ImageHeader::Colour::Cmyk: return 4;
    case ImageHeader::Colour::Rgb: break;
    }
    return 3;
}

// A relative path names a file in the working directory, even one that starts with ":" (which Qt would
// take for one of its resources).
QString file_path(const QString &path)
{
    if (path.startsWith(u':'))
        return QDir::current().filePath(QStringLiteral("./") + path);
    return path;
}

// A JPEG's size and colour space, as the decoder will see them.
void read_jpeg_header(const QString &path, const QByteArray &bytes, ImageHeader &header, Workspace &space)
{
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colourspace = 0;
    if (tjDecompressHeader3(space.decoder, reinterpret_cast<const unsigned char *>(bytes.constData()),
                            static_cast<unsigned long>(bytes.size()), &width, &height, &subsampling, &colourspace) != 0)
        fail(path, QString::fromUtf8(tjGetErrorStr2(space.decoder)));
    header.width = static_cast<std::uint64_t>(width);
    header.height = static_cast<std::uint64_t>(height);
    header.colour = colourspace == TJCS_GRAY                               ? ImageHeader::Colour::Grey
                    : colourspace == TJCS_CMYK || colourspace == TJCS_YCCK ? ImageHeader::Colour::Cmyk
                                                                           : ImageHeader::Colour::Rgb;
}

// Decodes a JPEG straight to 8-bit samples in its own colour space.
void decode_jpeg(const QString &path, const QByteArray &bytes, const ImageHeader &header, Workspace &space)
{
    const int format = header.colour == ImageHeader::Colour::Grey   ? TJPF_GRAY
                       : header.colour == ImageHeader::Colour::Cmyk ? TJPF_CMYK
                                                                    : TJPF_RGB;
    space.pixels.resize(static_cast<std::size_t>(header.width * header.height) *
                        static_cast<std::size_t>(channels_of(header.colour)));
    if (tjDecompress2(space.decoder, reinterpret_cast<const unsigned char *>(bytes.constData()),
                      static_cast<unsigned long>(bytes.size()), space.pixels.data(), static_cast<int>(header.width), 0,
                      static_cast<int>(header.height), format, TJFLAG_ACCURATEDCT | TJFLAG_STOPONWARNING) != 0)
        fail(path, QString::fromUtf8(tjGetErrorStr2(space.decoder)));
}

// Decodes any other format with the image library, from memory, to 8-bit samples.
void decode_other(const QString &path, const QByteArray &bytes, const ImageHeader &header, Workspace &space)
{
    initialise_image_library();
    try {
        Magick::Image image;
        image.magick(header.magick);
        // Only the first frame is ever decoded.
        image.subImage(0);
        image.subRange(1);
        try {
            image.read(Magick::Blob(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        } catch (const Magick::WarningCorruptImage &) {
            throw;
        } catch (const Magick::Warning &) {
            // Harmless remarks of a decoder (an unknown TIFF tag, say); the image itself was read.
        }
        if (image.columns() != header.width || image.rows() != header.height)
            fail(path, QStringLiteral("the image is not the size its header states"));
        // A bitmap's header may name an alpha mask (the 124-byte one always does, as ImageMagick writes it),
        // but 24 bits per pixel or fewer leave no room for one: such a picture is opaque.
        const bool alpha_possible = header.format != ImageHeader::Format::Bmp || header.bits_per_pixel > 24;
        if (!alpha_possible)
            image.matte(false);
        if (image.matte() && header.format != ImageHeader::Format::Png)
            fail(path, QStringLiteral("an image with an alpha channel cannot be stored as JPEG"));
        if (image.depth() > 8)
            fail(path, QStringLiteral("more than 8 bits per sample cannot be stored as JPEG"));
        const char *map = header.colour == ImageHeader::Colour::Grey   ? "I"
                          : header.colour == ImageHeader::Colour::Cmyk ? "CMYK"
                                                                       : "RGB";
        space.pixels.resize(static_cast<std::size_t>(header.width * header.height) *
                            static_cast<std::size_t>(channels_of(header.colour)));
        image.write(0, 0, static_cast<unsigned>(header.width), static_cast<unsigned>(header.height), map,
                    Magick::CharPixel, space.pixels.data());
    } catch (const Magick::Exception &error) {
        fail(path, QString::fromLocal8Bit(error.what()));
    }
}

QByteArray encode(const QString &path, const std::atomic<bool> *stop, const PhotoReader &read)
{
    const QString shown = QDir::toNativeSeparators(path);
    // The file's bytes are held from the moment they are read: they take their share first.
    const QFileInfo file(file_path(path));
    const std::uint64_t file_bytes =
        file.isFile() ? static_cast<std::uint64_t>(std::clamp<qint64>(file.size(), 0, PhotoLimits::kMaxFileBytes)) : 0;
    DecodeBudget budget(file_bytes, stop, shown);
    QByteArray bytes;
    try {
        bytes = read ? read(file_path(path)) : fileio::read_whole(file_path(path), PhotoLimits::kMaxFileBytes);
    } catch (const fileio::FileError &error) {
        QString why = QString::fromUtf8(error.what());
        // A relative path is looked for from the working directory, which the list does not show.
        if (QDir::isRelativePath(path) && !QFileInfo::exists(file_path(path)))
            why += QStringLiteral(" (looked for in \"%1\")").arg(QDir::toNativeSeparators(QDir::currentPath()));
        throw ImageError(why.toStdString());
    }

    std::optional<ImageHeader> header = read_image_header(bytes);
    if (!header)
        fail(shown, QStringLiteral("not a JPEG, PNG, GIF, BMP, TIFF, WebP or PBM/PGM/PPM image"));
    if (header->palette)
        fail(shown, QStringLiteral("a palette image cannot be stored as JPEG"));
    if (header->deep)
        fail(shown, QStringLiteral("more than 8 bits per sample cannot be stored as JPEG"));
    if (header->alpha)
        fail(shown, QStringLiteral("an image with an alpha channel cannot be stored as JPEG"));
    if (header->animated)
        fail(shown, QStringLiteral("an animation is not a photo"));

#ifdef _WIN32
    // MinGW's thread_local objects with destructors crash or hang when their thread ends: a workspace
    // per photo there.
    Workspace own;
    Workspace &space = own;
#else
    Workspace &space = workspace();
#endif
    if (header->format == ImageHeader::Format::Jpeg)
        read_jpeg_header(shown, bytes, *header, space);

    // Sizes are checked in 64 bits before anything is allocated for them.
    const std::uint64_t width = header->width;
    const std::uint64_t height = header->height;
    if (width == 0 || height == 0)
        fail(shown, QStringLiteral("the header states no size"));
    if (width > PhotoLimits::kMaxSide || height > PhotoLimits::kMaxSide)
        fail(shown, QStringLiteral("%1 x %2 pixels: a side is longer than the limit of %3 pixels")
                        .arg(width)
                        .arg(height)
                        .arg(PhotoLimits::kMaxSide));
    if (width * height > PhotoLimits::kMaxSourcePixels)
        fail(shown, QStringLiteral("%1 x %2 pixels is more than the limit of %3 pixels")
                        .arg(width)
                        .arg(height)
                        .arg(PhotoLimits::kMaxSourcePixels));
    std::uint64_t target_width = width;
    std::uint64_t target_height = height;
    if (width < static_cast<std::uint64_t>(basewidth)) {
        const double ratio = static_cast<double>(basewidth) / static_cast<double>(width);
        const double scaled = static_cast<double>(height) * ratio;
        if (scaled > static_cast<double>(PhotoLimits::kMaxSide) ||
            scaled * basewidth > static_cast<double>(PhotoLimits::kMaxTargetPixels))
            fail(shown, QStringLiteral("enlarging %1 x %2 pixels to a width of %3 gives more than the limit of %4")
                            .arg(width)
                            .arg(height)
                            .arg(basewidth)
                            .arg(PhotoLimits::kMaxTargetPixels));
        target_width = basewidth;
        target_height = static_cast<std::uint64_t>(scaled);
        if (target_height == 0)
            fail(shown, QStringLiteral("the image is too flat to enlarge"));
    }

    // What this photo holds until it is encoded: the decoded pixels, the enlarged ones, and for the image
    // library its own pixel cache.
    const std::uint64_t channels_held = static_cast<std::uint64_t>(channels_of(header->colour));
    std::uint64_t held = width * height * channels_held + target_width * target_height * channels_held;
    if (header->format != ImageHeader::Format::Jpeg)
        held += width * height * kLibraryBytesPerPixel;
    budget.grow(held, stop, shown);
    // Large buffers go back once the photo is done, so that no thread keeps one between photos.
    struct Release {
        Workspace &space;
        ~Release()
        {
            space.pixels.release_if_large();
            if (space.resized.capacity() > kKeptBufferBytes)
                std::vector<std::uint8_t>().swap(space.resized);
        }
    } release{space};
    if (header->format == ImageHeader::Format::Jpeg)
        decode_jpeg(shown, bytes, *header, space);
    else
        decode_other(shown, bytes, *header, space);
    bytes = QByteArray();
    budget.shrink(file_bytes);

    const int channels = channels_of(header->colour);
    const std::uint8_t *pixels = space.pixels.data();
    if (target_width != width) {
        space.resampler.resample(space.pixels.data(), static_cast<int>(width), static_cast<int>(height), channels,
                                 static_cast<int>(target_width), static_cast<int>(target_height), space.resized);
        pixels = space.resized.data();
    }

    const int format = channels == 1 ? TJPF_GRAY : channels == 4 ? TJPF_CMYK : TJPF_RGB;
    const int sampling = channels == 1 ? TJSAMP_GRAY : channels == 4 ? TJSAMP_444 : TJSAMP_420;
    unsigned char *jpeg = nullptr;
    unsigned long jpeg_size = 0;
    if (tjCompress2(space.encoder, pixels, static_cast<int>(target_width), 0, static_cast<int>(target_height), format,
                    &jpeg, &jpeg_size, sampling, 75, TJFLAG_ACCURATEDCT) != 0) {
        tjFree(jpeg);
        fail(shown, QString::fromUtf8(tjGetErrorStr2(space.encoder)));
    }
    QByteArray out(reinterpret_cast<const char *>(jpeg), static_cast<qsizetype>(jpeg_size));
    tjFree(jpeg);
    return out;
}

} // namespace

QByteArray encode_photo_jpeg(const QString &path, const std::atomic<bool> *stop, const PhotoReader &read)
{
    try {
        return encode(path, stop, read);
    } catch (const ImageError &) {
        throw;
    } catch (const std::bad_alloc &) {
        fail(QDir::toNativeSeparators(path), QStringLiteral("out of memory"));
    } catch (const std::exception &error) {
        fail(QDir::toNativeSeparators(path), QString::fromUtf8(error.what()));
    }
}

QByteArray encode_photo(const QString &path)
{
    return encode_photo_jpeg(path).toBase64();
}

} // namespace image
