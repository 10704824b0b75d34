/*
 * Turns a location's position in the image into its ready-made text and remembers the result. At()
 * tries a small table of recent positions first; on a miss Fill() looks in known_, and only then
 * reads and formats the location. Kept texts lie end to end in texts_ and are referred to by
 * offset, since the vector may move as it grows.
 */
#include "query/location_texts.h"

#include "database/ip_database.h"
#include "support/gbk.h"

namespace jorvip {

LocationTexts::Format ListingTextFormat(bool utf8, std::string_view lineEnd) {
    return [utf8, end = std::string(lineEnd)](std::string_view country, std::string_view area, std::string& text) {
        if (!country.empty()) {
            text.append(country);
            if (!area.empty()) {
                text += ' ';
                text.append(area);
            }
            // Converts the whole of `text`, which must therefore have been empty on entry; the
            // line end is added afterwards, unconverted.
            if (utf8) text = GbkToUtf8(text);
        }
        text += end;
    };
}

LocationTexts::LocationTexts(const std::uint8_t* image, std::size_t size, bool utf8, std::string_view lineEnd)
    : LocationTexts(image, size, ListingTextFormat(utf8, lineEnd)) {}

LocationTexts::LocationTexts(const std::uint8_t* image, std::size_t size, Format format)
    : image_(image),
      size_(size),
      format_(std::move(format)),
      nuls_(image, size),
      budget_((size < (std::size_t{256} << 20) ? size : std::size_t{256} << 20) + (std::size_t{1} << 20)),
      texts_(kSpare),
      recent_(std::size_t{1} << kRecentBits) {}

LocationTexts::Text LocationTexts::Fill(std::uint64_t location) {
    // The same hash as in At(), which must find the slot filled here.
    Recent& recent = recent_[(location * 0x9E3779B97F4A7C15ull) >> (64 - kRecentBits)];
    bool added = false;
    std::uint32_t& number = known_.Insert(location, added);
    if (!added && number != 0) {
        const Kept& k = kept_[number - 1];
        recent = {location, k.Offset, k.Length, k.Country};
        return {texts_.data() + k.Offset, k.Length, k.Country};
    }
    std::string_view country, area;
    ReadLocation(image_, size_, location, country, area, &nuls_);
    std::string text;
    format_(country, area, text);
    const bool hasCountry = !country.empty();
    // Length is stored in 16 bits, so a longer text is not kept either. `number` and `recent` stay
    // as they are on this path, and the next request formats the text again.
    if (texts_.size() + text.size() > budget_ || text.size() > 0xFFFF) {
        scratch_ = std::move(text);
        const std::size_t length = scratch_.size();
        scratch_.resize(length + kSpare);
        return {scratch_.data(), length, hasCountry};
    }
    // The new text overwrites the old spare bytes, and new ones follow it: after a first text of
    // 12 bytes at offset 0, the next starts at 12.
    const std::size_t offset = texts_.size() - kSpare;
    texts_.resize(offset);
    texts_.insert(texts_.end(), text.begin(), text.end());
    texts_.resize(texts_.size() + kSpare);
    const Kept k{static_cast<std::uint32_t>(offset), static_cast<std::uint16_t>(text.size()), hasCountry};
    kept_.push_back(k);
    number = static_cast<std::uint32_t>(kept_.size());
    recent = {location, k.Offset, k.Length, k.Country};
    return {texts_.data() + k.Offset, k.Length, k.Country};
}

}  // namespace jorvip
