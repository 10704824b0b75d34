/*
 * Turns a CIDR block into its address, a slash and the prefix length, in a caller's buffer or as a
 * string.
 */
#include "query/cidr.h"

#include "query/range_line_writer.h"

namespace jorvip {

char* WriteCidr(char* p, CidrBlock block) {
    p = range_line_detail::WriteDotted(p, block.Address);
    *p++ = '/';
    // A prefix below 10 gets no leading zero: 8 gives "/8", 24 gives "/24".
    if (block.Prefix >= 10) *p++ = static_cast<char>('0' + block.Prefix / 10);
    *p++ = static_cast<char>('0' + block.Prefix % 10);
    return p;
}

std::string CidrText(CidrBlock block) {
    char buffer[kCidrRoom];
    return std::string(buffer, WriteCidr(buffer, block));
}

}  // namespace jorvip
