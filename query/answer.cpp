/*
 * Maps an answer's status and kind to fixed English strings; nothing is allocated, and the
 * returned pointers stay valid for the whole run.
 */
#include "query/answer.h"

namespace jorvip {

const char* StatusName(AnswerStatus status) {
    switch (status) {
    case AnswerStatus::Found: return "found";
    case AnswerStatus::NotFound: return "not_found";
    case AnswerStatus::Unresolved: return "unresolved";
    case AnswerStatus::Invalid: return "invalid";
    }
    return "invalid";
}

const char* NoAddressReason(const Answer& answer) {
    if (answer.HasAddress()) return "";
    // Tested before the kind, so that a failed resolution is not reported as host names not being
    // resolved here.
    if (answer.Status == AnswerStatus::Unresolved) return "host name not resolved";
    switch (answer.Kind) {
    case QueryKind::Ipv6: return "IPv6 addresses are not in this database";
    case QueryKind::HostName: return "host names are not resolved here";
    case QueryKind::TooLong: return "line too long";
    case QueryKind::Address:
    case QueryKind::Invalid: break;
    }
    return "not a complete dotted address";
}

}  // namespace jorvip
