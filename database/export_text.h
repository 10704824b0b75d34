// Reading the export text back: one range line per record ("START", spaces up
// to byte 16, "END", then, when Country is not empty, spaces up to byte 32,
// Country, and one space and Area when Area is not empty), then two empty
// lines and the count line. GBK bytes; lines end in CR LF or LF.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "database/writer.h"

namespace jorvip {

// A line that cannot be read; Line() is 1-based, 0 for the text as a whole.
class ExportTextError : public std::runtime_error {
public:
    ExportTextError(std::size_t line, const std::string& message);
    std::size_t Line() const { return line_; }

private:
    std::size_t line_;
};

// The records of an export text, in order, each in the writer's automatic
// form. Country and Area are split at the first space behind byte 32, so a
// Country that holds a space does not come back whole. Empty lines and the
// count line are accepted only behind the last range line, and the count is
// not compared. Throws ExportTextError for anything else, naming the line.
std::vector<WriterRecord> ParseExportText(std::string_view text);

// True for the count line "IP数据库共有数据 ： N 条" (GBK).
bool IsExportCountLine(std::string_view line);

// Throws ExportTextError unless `text` is GBK: naming the first line with a
// non-ASCII byte when the whole text reads as UTF-8 (an export saved as
// UTF-8, which GBK would mostly take for other characters), else the first
// line with a byte that does not decode as GBK.
void CheckExportEncoding(std::string_view text);

// The GBK form of an export text saved as UTF-8. Throws ExportTextError
// naming the first line that is not UTF-8 or holds a character GBK lacks.
std::string Utf8ExportToGbk(std::string_view utf8);

}  // namespace jorvip
