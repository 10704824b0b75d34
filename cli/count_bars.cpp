#include "cli/count_bars.h"

#include <locale.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cwchar>

#include "support/gbk.h"

namespace jorvip::cli {
namespace {

// A narrower bar tells too little to be worth the terminal's lines.
constexpr std::size_t kSmallestBar = 10;
constexpr char kFullBlock[] = "█";
// A bar ends in eighths of a column.
const char* const kEighths[] = {"", "▏", "▎", "▍", "▌", "▋", "▊", "▉"};
constexpr char kReplacement[] = "\xEF\xBF\xBD";

struct Shown {
    std::string Text;
    std::size_t Width = 0;  // in terminal columns
};

// A UTF-8 text as it goes to the terminal, and the columns it takes there
// (wcwidth: two for Chinese): a character that has no width of its own, a
// control character say, becomes U+FFFD, so that nothing moves the cursor.
Shown Displayed(const std::string& utf8) {
    static const locale_t kUtf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    Shown shown;
    const locale_t previous = kUtf8 ? ::uselocale(kUtf8) : static_cast<locale_t>(0);
    std::mbstate_t state{};
    for (std::size_t at = 0; at < utf8.size();) {
        wchar_t c = 0;
        std::size_t n = std::mbrtowc(&c, utf8.data() + at, utf8.size() - at, &state);
        int width = -1;
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
            n = 1;
            state = {};
        } else if (n == 0) {
            n = 1;  // a NUL
        } else if (kUtf8) {
            width = ::wcwidth(c);
        } else {
            width = 1;  // no UTF-8 locale at all: a guess
        }
        if (width < 0) {
            shown.Text += kReplacement;
            shown.Width += 1;
        } else {
            shown.Text.append(utf8, at, n);
            shown.Width += static_cast<std::size_t>(width);
        }
        at += n;
    }
    if (kUtf8) ::uselocale(previous);
    return shown;
}

}  // namespace

std::size_t TerminalColumns(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        char* end = nullptr;
        const long n = std::strtol(columns, &end, 10);
        if (end != columns && *end == '\0' && n > 0 && n <= 100000) return static_cast<std::size_t>(n);
    }
    return 80;
}

std::string DrawCountBars(const std::vector<CountRow>& rows, bool gbk, std::size_t columns) {
    if (rows.empty()) return {};
    std::uint64_t largest = 0;
    std::vector<Shown> texts;
    std::size_t textWidth = 0;
    for (const CountRow& row : rows) {
        largest = std::max(largest, row.Lines);
        texts.push_back(Displayed(CountText(row, false)));
        textWidth = std::max(textWidth, texts.back().Width);
    }
    const std::size_t countWidth = std::to_string(largest).size();
    // The last column stays free: a line that fills it wraps on some terminals.
    const std::size_t used = countWidth + 2 + textWidth + 2 + 1;
    if (columns < used + kSmallestBar) return {};
    const std::size_t barWidth = columns - used;

    std::string out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string count = std::to_string(rows[i].Lines);
        std::string line(countWidth - count.size(), ' ');
        line += count;
        line += "  ";
        line += texts[i].Text;
        line.append(textWidth - texts[i].Width + 2, ' ');
        // A count above nothing shows at least an eighth.
        const double share = largest ? static_cast<double>(rows[i].Lines) / static_cast<double>(largest) : 0;
        std::size_t eighths = static_cast<std::size_t>(share * static_cast<double>(barWidth * 8) + 0.5);
        if (rows[i].Lines > 0) eighths = std::max<std::size_t>(eighths, 1);
        for (std::size_t k = 0; k < eighths / 8; ++k) line += kFullBlock;
        line += kEighths[eighths % 8];
        line += '\n';
        out += gbk ? Utf8ToGbk(line) : line;
    }
    return out;
}

}  // namespace jorvip::cli
