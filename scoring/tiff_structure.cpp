// Reading TIFF directories: byte order, directory entries, values in place or at an offset.
#include "scoring/tiff_structure.h"

#include <algorithm>
#include <limits>

namespace scoring {

namespace {

// Reads chosen facts out of a TIFF structure held in memory: the first image's size and layout,
// where its data ends, and when the photo was taken. The public functions each build a short-lived
// TiffReader, which settles the byte order from the header, then start from the directory offset
// stored at byte 4. Lookups chain: find() turns a tag into an entry offset, and number(),
// element() or text() turn that entry into a value, with -1 or nullptr carried along as "not
// there". Date text ends in exif_date_seconds(), which checks it and counts seconds from 1970.
constexpr uint16_t tag_image_width = 256;
constexpr uint16_t tag_image_length = 257;
constexpr uint16_t tag_bits_per_sample = 258;
constexpr uint16_t tag_strip_offsets = 273;
constexpr uint16_t tag_samples_per_pixel = 277;
constexpr uint16_t tag_strip_byte_counts = 279;
constexpr uint16_t tag_tile_offsets = 324;
constexpr uint16_t tag_tile_byte_counts = 325;
constexpr uint16_t tag_date_time = 306;
constexpr uint16_t tag_exif_directory = 34665;
constexpr uint16_t tag_date_time_original = 36867;
constexpr uint16_t tag_dng_version = 50706;

constexpr uint16_t type_ascii = 2;
constexpr uint16_t type_short = 3;
constexpr uint16_t type_long = 4;

// The bytes of a TIFF structure: the start of the file, and optionally a second piece of it
// further on (the first directory, read where it lies).
class TiffReader
{
public:
    // The bytes are borrowed, not copied, so both pieces must outlive the reader. A null second
    // piece gets size 0, whatever size was passed, which keeps within() from admitting anything in
    // it.
    TiffReader(const char* data, int64_t size, int64_t far_offset = 0, const char* far = nullptr, int64_t far_size = 0)
        : data_(reinterpret_cast<const unsigned char*>(data)), size_(size),
          far_(reinterpret_cast<const unsigned char*>(far)), far_offset_(far_offset), far_size_(far ? far_size : 0)
    {
        // The size test comes first because the header takes 8 bytes: order mark, the number 42
        // and the directory offset. Once valid() holds, u32(4) can be read without a further
        // check.
        if (size_ >= 8 && data_[0] == 'I' && data_[1] == 'I' && u16(2) == 42) {
            valid_ = true;
        } else if (size_ >= 8 && data_[0] == 'M' && data_[1] == 'M') {
            // Must be set before u16(2) is read, since u16() picks its byte order from it: 00 2A
            // is 42 only when read high byte first.
            big_ = true;
            valid_ = u16(2) == 42;
        }
    }

    bool valid() const { return valid_; }
    // Whether the `count` bytes at `at` lie in one of the pieces.
    bool within(int64_t at, int64_t count) const
    {
        if (at < 0 || count < 0) {
            return false;
        }
        // The count is subtracted from the size rather than added to the offset, so a large offset
        // cannot overflow. With 100 bytes, 12 bytes fit up to offset 88. A range must lie wholly
        // in one piece; one that needs both is refused.
        return at <= size_ - count || (far_size_ > 0 && at >= far_offset_ && at - far_offset_ <= far_size_ - count);
    }

    // The byte at `at`, which within() has admitted.
    const unsigned char* bytes_at(int64_t at) const { return at < size_ ? data_ + at : far_ + (at - far_offset_); }

    uint16_t u16(int64_t at) const
    {
        const unsigned char* p = bytes_at(at);
        return big_ ? uint16_t((p[0] << 8) | p[1]) : uint16_t(p[0] | (p[1] << 8));
    }
    uint32_t u32(int64_t at) const
    {
        // Built from two 16-bit halves in file order: big-endian 00 01 00 02 gives a = 1, b = 2
        // and so 65538.
        const uint32_t a = u16(at);
        const uint32_t b = u16(at + 2);
        return big_ ? (a << 16) | b : a | (b << 16);
    }

    // The offset of the entry for `tag` in the directory at `directory`, or -1.
    int64_t find(int64_t directory, uint16_t tag) const
    {
        if (!within(directory, 2)) {
            return -1;
        }
        const int64_t count = u16(directory);
        // The whole table, 12 bytes an entry, is checked once here, so callers read the type,
        // count and value field of a found entry without checking again.
        if (!within(directory + 2, count * 12)) {
            return -1;
        }
        // A plain scan that does not rely on the entries being sorted; of duplicate tags the first
        // wins.
        for (int64_t i = 0; i < count; ++i) {
            const int64_t entry = directory + 2 + i * 12;
            if (u16(entry) == tag) {
                return entry;
            }
        }
        return -1;
    }

    // The first value of a SHORT or LONG entry, or -1.
    int64_t number(int64_t entry) const
    {
        // Accepts the -1 of a failed find(), so the two calls can be nested.
        if (entry < 0) {
            return -1;
        }
        const uint16_t type = u16(entry + 2);
        if (type == type_short) {
            // A SHORT sits in the first two bytes of the 4-byte value field in either byte order,
            // so it is not read as a LONG.
            return u16(entry + 8);
        }
        if (type == type_long) {
            return u32(entry + 8);
        }
        return -1;
    }

    // The `index`-th value of a SHORT or LONG entry with `count` values, or -1.
    int64_t element(int64_t entry, int64_t index) const
    {
        const uint16_t type = u16(entry + 2);
        const int64_t size = type == type_short ? 2 : type == type_long ? 4 : 0;
        const int64_t count = u32(entry + 4);
        if (size == 0 || index >= count) {
            return -1;
        }
        // Values that fit in 4 bytes together are stored in the entry itself, otherwise the field
        // holds their offset. Two SHORTs (4 bytes) are in place, three (6 bytes) are elsewhere.
        const int64_t at = count * size <= 4 ? entry + 8 + index * size : int64_t(u32(entry + 8)) + index * size;
        if (!within(at, size)) {
            return -1;
        }
        return size == 2 ? u16(at) : u32(at);
    }

    int64_t count(int64_t entry) const { return u32(entry + 4); }

    // The text of an ASCII entry (pointer and length), or nullptr.
    const char* text(int64_t entry, int64_t& length) const
    {
        if (entry < 0 || u16(entry + 2) != type_ascii) {
            return nullptr;
        }
        length = u32(entry + 4);
        const int64_t at = length <= 4 ? entry + 8 : int64_t(u32(entry + 8));
        if (!within(at, length)) {
            return nullptr;
        }
        // Points into the reader's bytes and need not end in a zero byte, so it must be used with
        // `length`.
        return reinterpret_cast<const char*>(bytes_at(at));
    }

private:
    const unsigned char* data_;
    int64_t size_;
    const unsigned char* far_;
    int64_t far_offset_;
    int64_t far_size_;
    bool big_ = false;
    bool valid_ = false;
};

int64_t date_in(const TiffReader& reader, int64_t directory, uint16_t tag)
{
    int64_t length = 0;
    const char* text = reader.text(reader.find(directory, tag), length);
    return text == nullptr ? -1 : exif_date_seconds(text, length);
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day)
{
    // Counts years from March, which puts a leap day at the end of its year; January and February
    // belong to the year before.
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    // From March on, each run of five months has 153 days, which this integer formula spreads over
    // the months: March gives 0, January 306.
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // A 400-year era has 146097 days, and 719468 moves day 0 to 1970-01-01. That date gives era 4,
    // year 369 and day 306, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + day_of_era - 719468;
}

} // namespace

int64_t tiff_first_directory_offset(const QByteArray& bytes)
{
    const TiffReader reader(bytes.constData(), bytes.size());
    return reader.valid() ? int64_t(reader.u32(4)) : -1;
}

TiffFirstImage read_tiff_first_image(const QByteArray& bytes, int64_t directory_offset,
                                     const QByteArray& directory_bytes)
{
    TiffFirstImage image;
    const TiffReader reader(bytes.constData(), bytes.size(), directory_offset,
                            directory_bytes.isEmpty() ? nullptr : directory_bytes.constData(), directory_bytes.size());
    if (!reader.valid()) {
        return image;
    }
    // Set before the directory is checked, so it is known even when the directory lies outside the
    // bytes. The reader guarantees only 8 bytes, hence the separate size test.
    image.canon_raw = bytes.size() >= 10 && bytes[8] == 'C' && bytes[9] == 'R';
    const int64_t directory = reader.u32(4);
    // The extra 4 bytes are the offset of the next directory, which follows the entries.
    if (!reader.within(directory, 2) || !reader.within(directory + 2, int64_t(reader.u16(directory)) * 12 + 4)) {
        return image;
    }
    image.complete = true;
    image.width = reader.number(reader.find(directory, tag_image_width));
    image.height = reader.number(reader.find(directory, tag_image_length));
    const int64_t samples = reader.number(reader.find(directory, tag_samples_per_pixel));
    // A missing or zero count means one sample; the cap keeps a LONG value within int.
    image.samples = samples > 0 ? int(std::min<int64_t>(samples, 65535)) : 1;
    // BitsPerSample has one value a sample, out of line when they do not fit in 4 bytes.
    const int64_t bits_entry = reader.find(directory, tag_bits_per_sample);
    if (bits_entry >= 0 && reader.u16(bits_entry + 2) == type_short) {
        const int64_t count = reader.u32(bits_entry + 4);
        // Up to two SHORTs fit in the entry; the three of an RGB picture lie at the offset it
        // holds.
        const int64_t at = count <= 2 ? bits_entry + 8 : int64_t(reader.u32(bits_entry + 8));
        image.bits = reader.within(at, 2) ? reader.u16(at) : 0;
    }
    image.dng = reader.find(directory, tag_dng_version) >= 0;
    // A missing size is -1 here, so a complete directory can still be invalid.
    image.valid = image.width > 0 && image.height > 0;
    return image;
}

int64_t tiff_first_image_end(const QByteArray& bytes)
{
    const TiffReader reader(bytes.constData(), bytes.size());
    if (!reader.valid()) {
        return 0;
    }
    const int64_t directory = reader.u32(4);
    int64_t offsets = reader.find(directory, tag_strip_offsets);
    int64_t counts = reader.find(directory, tag_strip_byte_counts);
    if (offsets < 0 || counts < 0) {
        // Strips and tiles are taken as a pair: if either strip array is missing, both are
        // replaced by the tile arrays.
        offsets = reader.find(directory, tag_tile_offsets);
        counts = reader.find(directory, tag_tile_byte_counts);
    }
    if (offsets < 0 || counts < 0) {
        return 0;
    }
    // An array that does not lie in the file is itself past its end.
    const int64_t n = std::min(reader.count(offsets), reader.count(counts));
    int64_t end = 0;
    for (int64_t i = 0; i < n; ++i) {
        const int64_t offset = reader.element(offsets, i);
        const int64_t count = reader.element(counts, i);
        if (offset < 0 || count < 0) {
            // The largest possible end, so that any file size compares as too short. An entry
            // whose type is neither SHORT nor LONG ends here too.
            return std::numeric_limits<int64_t>::max();
        }
        // The maximum is kept because pieces need not be stored in order. Offsets 1008 and 8 with
        // counts 500 and 1000 end at 1508 and 1008, giving 1508.
        end = std::max(end, offset + count);
    }
    return end;
}

int64_t tiff_capture_time(const char* data, int64_t size)
{
    const TiffReader reader(data, size);
    if (!reader.valid()) {
        return -1;
    }
    const int64_t directory = reader.u32(4);
    const int64_t exif = reader.number(reader.find(directory, tag_exif_directory));
    // The entry's value is the offset of the EXIF directory; find() checks that it lies within the
    // bytes.
    if (exif > 0) {
        const int64_t original = date_in(reader, exif, tag_date_time_original);
        if (original >= 0) {
            return original;
        }
    }
    return date_in(reader, directory, tag_date_time);
}

int64_t exif_date_seconds(const char* text, int64_t length)
{
    // "YYYY:MM:DD HH:MM:SS": 19 characters; some writers use '-' between the date's parts.
    if (length < 19) {
        return -1;
    }
    int64_t field[6] = {};
    // Where each number begins. The characters between them are not examined, which is what lets
    // '-' pass for ':'.
    const int starts[6] = {0, 5, 8, 11, 14, 17};
    const int widths[6] = {4, 2, 2, 2, 2, 2};
    for (int f = 0; f < 6; ++f) {
        for (int i = 0; i < widths[f]; ++i) {
            const char c = text[starts[f] + i];
            if (c < '0' || c > '9') {
                return -1;
            }
            field[f] = field[f] * 10 + (c - '0');
        }
    }
    const int64_t year = field[0];
    const int64_t month = field[1];
    const int64_t day = field[2];
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month's range is tested before this table is indexed with month - 1, and that order must
    // stay. 2000 is a leap year, 1900 is not.
    const int64_t month_days[12] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Cameras whose clock was never set write zeros or blanks: no date.
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > month_days[month - 1] || field[3] > 23 ||
        field[4] > 59 || field[5] > 60) {
        return -1;
    }
    // Second 60, a leap second, is accepted and runs into the next minute: 23:59:60 equals the
    // following midnight. 1970-01-02 00:00:01 gives 86401.
    return days_from_civil(year, month, day) * 86400 + field[3] * 3600 + field[4] * 60 + field[5];
}

} // namespace scoring
