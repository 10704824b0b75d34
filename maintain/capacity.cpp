/*
 * Computes where records and texts would land in the output without writing anything, by moving a
 * byte position forward by the size of each piece. PlanLayout feeds the spans in order to one
 * Planner, whose flags remember which texts and pairs already have a place. The order of the spans
 * therefore decides what is counted in full and what is shared.
 */
#include "maintain/capacity.h"

namespace jorvip::maintain {
namespace {

class Planner {
public:
    explicit Planner(const TextTable& texts)
        : texts_(texts), textPlaced_(texts.TextCount(), false), pairPlaced_(texts.PairCount(), false) {}

    void Record(std::uint32_t pair) {
        ++layout_.Records;
        if (pairPlaced_[pair]) {
            Mark();
            pos_ += 8;  // end address and a location redirect
            return;
        }
        std::uint32_t country = texts_.CountryOf(pair), area = texts_.AreaOf(pair);
        // Both choices are made before either text is placed, so a long new text that is both
        // country and area is counted inline twice.
        bool countryRedirect = WantsRedirect(country, true);
        bool areaRedirect = WantsRedirect(area, false);
        if (countryRedirect) Standalone(country);
        if (areaRedirect) Standalone(area);
        // With inline texts of 2 and 3 bytes, a first record begins at 8, its location block at
        // 12, the texts at 12 and 15, and the data ends at 19. The same pair again adds 8 bytes,
        // up to 27.
        Mark();
        pos_ += 4;
        Mark();  // the location block
        Inline(country, countryRedirect);
        Inline(area, areaRedirect);
        pairPlaced_[pair] = true;
    }

    Layout Done() {
        layout_.DataEnd = pos_;
        return layout_;
    }

private:
    void Mark() { layout_.LastOffset = pos_; }

    bool WantsRedirect(std::uint32_t text, bool isCountry) const {
        const std::string& t = texts_.Text(text);
        if (!t.empty()) {
            auto first = static_cast<unsigned char>(t[0]);
            if (first == 0x02 || (isCountry && first == 0x01)) return true;
        }
        // A redirect takes 4 bytes, so only a text that needs more with its closing byte is
        // shared: 3 characters are repeated, 4 are redirected.
        return t.size() + 1 > 4 && textPlaced_[text];
    }

    void Standalone(std::uint32_t text) {
        if (textPlaced_[text]) return;
        Mark();
        pos_ += texts_.Text(text).size() + 1;
        textPlaced_[text] = true;
    }

    void Inline(std::uint32_t text, bool redirect) {
        if (redirect) {
            pos_ += 4;
            return;
        }
        Mark();
        pos_ += texts_.Text(text).size() + 1;
        textPlaced_[text] = true;
    }

    const TextTable& texts_;
    std::vector<bool> textPlaced_;
    std::vector<bool> pairPlaced_;
    std::uint64_t pos_ = 8;  // behind the header
    Layout layout_;
};

}  // namespace

Layout PlanLayout(const std::vector<Span>& spans, const TextTable& texts) {
    Planner planner(texts);
    for (const Span& s : spans) planner.Record(s.Text);
    return planner.Done();
}

}  // namespace jorvip::maintain
