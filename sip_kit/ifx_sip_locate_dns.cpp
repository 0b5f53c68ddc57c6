// Reading the answer records of a raw DNS message for server location: NAPTR,
// SRV, A and AAAA. Every read is bounded by the message length; a compression
// pointer may only point backwards, so a loop of pointers cannot run forever.
#include "ifx_sip_locate_priv.h"

#include <cstdio>

namespace {

// Walks a DNS response front to back with a bounds-checked cursor: IfxSipDnsAnswers checks the
// header, steps over the questions, and has ReadRecord decode the answers of the wanted type. A
// failed read clears the cursor's bOk and nothing sets it again, so several reads can be made
// before one test. When the outer cursor fails, the walk stops and the records already collected
// are still returned.
constexpr size_t kHeaderSize = 12;
constexpr size_t kMaxName = 255;

struct Reader {
    const uint8_t* pMsg;
    size_t uiLen;
    size_t uiPos;
    bool bOk;

    uint8_t U8()
    {
        if (uiPos + 1 > uiLen) {
            bOk = false;
            return 0;
        }
        return pMsg[uiPos++];
    }
    uint16_t U16()
    {
        const uint16_t usHigh = U8();
        return static_cast<uint16_t>((usHigh << 8) | U8());
    }
    void Skip(size_t uiCount)
    {
        if (uiPos + uiCount > uiLen)
            bOk = false;
        else
            uiPos += uiCount;
    }
};

// Reads a possibly compressed name at the reader's position, leaving the
// position behind the name's own bytes.
std::string ReadName(Reader& r)
{
    std::string sName;
    size_t uiPos = r.uiPos;
    size_t uiResume = 0;
    bool bJumped = false;
    while (r.bOk) {
        if (uiPos >= r.uiLen) {
            r.bOk = false;
            break;
        }
        const uint8_t ucLen = r.pMsg[uiPos];
        if ((ucLen & 0xC0) == 0xC0) {
            if (uiPos + 1 >= r.uiLen) {
                r.bOk = false;
                break;
            }
            // The low 14 bits are an offset from the message start: bytes C0 0C give 12, the first
            // byte after the header.
            const size_t uiTarget = (static_cast<size_t>(ucLen & 0x3F) << 8) | r.pMsg[uiPos + 1];
            // Only the first jump sets the resume place, since the name's own bytes end with its
            // first pointer, however many more are followed.
            if (!bJumped)
                uiResume = uiPos + 2;
            if (uiTarget >= uiPos) {
                r.bOk = false;
                break;
            }
            bJumped = true;
            uiPos = uiTarget;
            continue;
        }
        // Top bits 01 and 10 mark neither a label nor a pointer, so a label that passes has 1 to
        // 63 bytes.
        if ((ucLen & 0xC0) != 0 || uiPos + 1 + ucLen > r.uiLen) {
            r.bOk = false;
            break;
        }
        if (ucLen == 0) {
            r.uiPos = bJumped ? uiResume : uiPos + 1;
            break;
        }
        if (!sName.empty())
            sName += '.';
        sName.append(reinterpret_cast<const char*>(r.pMsg + uiPos + 1), ucLen);
        // This limit also ends a loop that backward pointers allow: a label followed by a pointer
        // to itself grows sName each round until it passes 255.
        if (sName.size() > kMaxName)
            r.bOk = false;
        uiPos += 1 + ucLen;
    }
    return sName;
}

std::string ReadCharString(Reader& r)
{
    const uint8_t ucLen = r.U8();
    if (!r.bOk || r.uiPos + ucLen > r.uiLen) {
        r.bOk = false;
        return std::string();
    }
    std::string sText(reinterpret_cast<const char*>(r.pMsg + r.uiPos), ucLen);
    r.uiPos += ucLen;
    return sText;
}

// Any length but 4 is read as 16 bytes, so the caller checks the length first. IPv6 groups are not
// shortened: the loopback address becomes 0:0:0:0:0:0:0:1.
std::string AddressText(const uint8_t* pData, uint16_t usLen)
{
    char acText[48] = {};
    if (usLen == 4) {
        snprintf(acText, sizeof(acText), "%u.%u.%u.%u", pData[0], pData[1], pData[2], pData[3]);
    } else {
        int iAt = 0;
        for (int i = 0; i < 16; i += 2)
            iAt += snprintf(acText + iAt, sizeof(acText) - iAt, i == 0 ? "%x" : ":%x", (pData[i] << 8) | pData[i + 1]);
    }
    return acText;
}

// False means either a record to pass over or a broken message; r.bOk tells which.
bool ReadRecord(Reader& r, uint16_t usType, IfxSipDnsRecord& record)
{
    ReadName(r);
    const uint16_t usRrType = r.U16();
    r.Skip(6); // class and TTL
    const uint16_t usRdLen = r.U16();
    if (!r.bOk || r.uiPos + usRdLen > r.uiLen) {
        r.bOk = false;
        return false;
    }
    // Keeps the whole message as its base, so compressed names can point before the record, but
    // ends at the record's last byte.
    Reader rdata{r.pMsg, r.uiPos + usRdLen, r.uiPos, true};
    // Moving on before decoding means a record of another type, or one with bad data, does not
    // disturb the next.
    r.uiPos += usRdLen;
    if (usRrType != usType)
        return false;
    if (usType == kIfxSipDnsNaptr) {
        record.usOrder = rdata.U16();
        record.usPreference = rdata.U16();
        record.sFlags = ReadCharString(rdata);
        record.sService = ReadCharString(rdata);
        ReadCharString(rdata); // regexp: SIP uses the replacement
        record.sTarget = ReadName(rdata);
    } else if (usType == kIfxSipDnsSrv) {
        // For SRV, usOrder holds the priority and usPreference the weight.
        record.usOrder = rdata.U16();
        record.usPreference = rdata.U16();
        record.usPort = rdata.U16();
        record.sTarget = ReadName(rdata);
    } else if (usRdLen == (usType == kIfxSipDnsA ? 4 : 16)) {
        record.sTarget = AddressText(r.pMsg + rdata.uiPos, usRdLen);
    } else {
        return false;
    }
    return rdata.bOk;
}

} // namespace

std::vector<IfxSipDnsRecord> IfxSipDnsAnswers(const uint8_t* pMsg, size_t uiLen, uint16_t usType)
{
    std::vector<IfxSipDnsRecord> records;
    // A message shorter than the header starts out failed, so the header bytes below are not read.
    Reader r{pMsg, uiLen, kHeaderSize, uiLen >= kHeaderSize};
    if (!r.bOk || (pMsg[3] & 0x0F) != 0) // a failed lookup has no usable answers
        return records;
    const uint16_t usQuestions = static_cast<uint16_t>((pMsg[4] << 8) | pMsg[5]);
    const uint16_t usAnswers = static_cast<uint16_t>((pMsg[6] << 8) | pMsg[7]);
    for (uint16_t i = 0; i < usQuestions && r.bOk; ++i) {
        ReadName(r);
        r.Skip(4);
    }
    for (uint16_t i = 0; i < usAnswers && r.bOk; ++i) {
        IfxSipDnsRecord record;
        if (ReadRecord(r, usType, record))
            records.push_back(record);
    }
    return records;
}
