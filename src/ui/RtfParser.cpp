#include "ui/RtfParser.h"

#include "formats/NumberText.h"

#include <QHash>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace vornix::ui {

namespace {

// Control words that stand for one character; 0 for any other word.
char16_t symbolFor(std::string_view word) {
    static constexpr std::pair<std::string_view, char16_t> kSymbols[] = {
        {"emdash", 0x2014},  {"endash", 0x2013},    {"emspace", 0x2003},
        {"enspace", 0x2002}, {"bullet", 0x2022},    {"lquote", 0x2018},
        {"rquote", 0x2019},  {"ldblquote", 0x201C}, {"rdblquote", 0x201D},
    };
    for (const auto& [name, symbol] : kSymbols)
        if (name == word)
            return symbol;
    return 0;
}

// RTF names control words with at most 32 letters; longer ones are read to
// their end but compared by this prefix only.
constexpr int kMaxControlWordLength = 32;
// Parameters are 16-bit in the format; word processors write 32-bit values
// (revision ids), so they are read as such and saturate beyond that.
constexpr long long kParameterLimit = 2147483647LL;
// Tab stops kept per paragraph; a paragraph needs a handful.
constexpr qsizetype kMaxTabStops = 64;
// Distinct code pages a document may switch between before the rest fall back
// to 1252; keeps a hostile document from opening converters without end.
constexpr std::size_t kMaxDecoders = 16;

// Windows-1252 for 0x80-0x9F; the other bytes are their Latin-1 code points.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

QString decodeCp1252(QByteArrayView bytes) {
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        text.append(b >= 0x80 && b < 0xA0 ? QChar(kCp1252High[b - 0x80]) : QChar(b));
    }
    return text;
}

// Destinations whose text is not part of the body. Any group marked with \*
// is skipped as well, so this lists the ones written without it.
bool isSkippedDestination(std::string_view word) {
    static const std::unordered_set<std::string_view> kSkipped = {
        "aftncn",
        "aftnsep",
        "aftnsepc",
        "annotation",
        "atnauthor",
        "atndate",
        "atnicn",
        "atnid",
        "atnparent",
        "atnref",
        "atntime",
        "atrfend",
        "atrfstart",
        "author",
        "bkmkend",
        "bkmkstart",
        "buptim",
        "category",
        "colorschememapping",
        "comment",
        "company",
        "creatim",
        "datafield",
        "datastore",
        "docvar",
        "doccomm",
        "falt",
        "ffdeftext",
        "ffentrymcr",
        "ffexitmcr",
        "ffformat",
        "ffhelptext",
        "ffl",
        "ffname",
        "ffstattext",
        "field_instruction_placeholder",
        "filetbl",
        "fldinst",
        "footer",
        "footerf",
        "footerl",
        "footerr",
        "footnote",
        "ftncn",
        "ftnsep",
        "ftnsepc",
        "generator",
        "header",
        "headerf",
        "headerl",
        "headerr",
        "hlinkbase",
        "info",
        "keywords",
        "latentstyles",
        "listoverridetable",
        "listpicture",
        "listtable",
        "manager",
        "mmathPr",
        "nonshppict",
        "object",
        "objclass",
        "objdata",
        "objname",
        "operator",
        "panose",
        "passwordhash",
        "pgdsctbl",
        "pict",
        "pn",
        "pnseclvl",
        "printim",
        "private",
        "protusertbl",
        "revtbl",
        "revtim",
        "rsidtbl",
        "rxe",
        "shp",
        "shpinst",
        "sp",
        "stylesheet",
        "subject",
        "tc",
        "template",
        "themedata",
        "title",
        "txe",
        "userprops",
        "wgrffmtfilter",
        "xe",
        "xmlattrname",
        "xmlattrvalue",
        "xmlclose",
        "xmlname",
        "xmlnstbl",
        "xmlopen",
    };
    return kSkipped.contains(word);
}

// Code page of a \fcharset value; 0 means the document's own.
int codePageOfCharset(int charset) {
    switch (charset) {
    case 0:
    case 2: // symbol fonts: their bytes are shown as 1252, not remapped
        return 1252;
    case 77:
        return 10000;
    case 128:
        return 932;
    case 129:
        return 949;
    case 130:
        return 1361;
    case 134:
        return 936;
    case 136:
        return 950;
    case 161:
        return 1253;
    case 162:
        return 1254;
    case 163:
        return 1258;
    case 177:
        return 1255;
    case 178:
        return 1256;
    case 186:
        return 1257;
    case 204:
        return 1251;
    case 222:
        return 874;
    case 238:
        return 1250;
    case 255:
        return 437;
    default:
        return 0;
    }
}

// Keeps what \u escapes and decoders produce to text a QTextDocument takes
// as such: control characters (line ends included) go, a paragraph separator
// becomes a line break, and a surrogate without its partner or one of the
// noncharacters QTextDocument uses as frame marks becomes U+FFFD.
void sanitise(QString& text) {
    qsizetype out = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            text[out++] = c;
            text[out++] = text[++i];
            continue;
        }
        if (c.unicode() < 0x20 && c != QLatin1Char('\t'))
            continue;
        if (c == QChar::ParagraphSeparator)
            c = QChar::LineSeparator;
        else if (c.isSurrogate() || (c.unicode() >= 0xFDD0 && c.unicode() <= 0xFDEF))
            c = QChar::ReplacementCharacter;
        text[out++] = c;
    }
    text.truncate(out);
}

} // namespace

RtfContent RtfParser::read() {
    if (in_.size() > kMaxInputBytes) {
        in_ = in_.first(kMaxInputBytes);
        content_.truncated = true;
    }
    while (pos_ < in_.size() && !done_) {
        const char c = in_[pos_];
        switch (c) {
        case '{':
            ++pos_;
            openGroup();
            break;
        case '}':
            ++pos_;
            closeGroup();
            break;
        case '\\':
            readControl();
            break;
        case '\r':
        case '\n':
            // Line ends in the file only wrap the source; they are not text.
            ++pos_;
            break;
        default:
            ++pos_;
            textByte(c);
            break;
        }
    }
    flushBytes();
    if (!paragraph_.runs.isEmpty())
        endParagraph();

    for (RtfContent::Paragraph& paragraph : content_.paragraphs) {
        for (RtfContent::Run& run : paragraph.runs)
            sanitise(run.text);
        paragraph.runs.removeIf([](const RtfContent::Run& run) { return run.text.isEmpty(); });
    }
    return std::move(content_);
}

void RtfParser::openGroup() {
    flushBytes();
    skipFallback_ = 0;
    if (overflowDepth_ > 0 || stack_.size() >= kMaxGroupDepth) {
        ++overflowDepth_;
        return;
    }
    stack_.append(state_);
}

void RtfParser::closeGroup() {
    flushBytes();
    skipFallback_ = 0;
    if (overflowDepth_ > 0) {
        --overflowDepth_;
        return;
    }
    if (stack_.isEmpty()) {
        // The document's outer group has closed; what follows it is not RTF.
        done_ = true;
        return;
    }
    if (state_.destination == Destination::FontTable && !fontName_.isEmpty()) {
        // An entry whose group ends without its ';'.
        textByte(';');
    }
    if (stack_.size() == 1) {
        // The document's group closes: its last paragraph, when it has no
        // \par, still takes the paragraph formatting set inside.
        if (!paragraph_.runs.isEmpty())
            endParagraph();
        done_ = true;
    }
    state_ = stack_.takeLast();
}

void RtfParser::readControl() {
    ++pos_; // the backslash
    if (pos_ >= in_.size())
        return;
    const char first = in_[pos_];
    const bool isLetter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
    if (!isLetter) {
        ++pos_;
        controlSymbol(first);
        return;
    }

    const qsizetype wordStart = pos_;
    while (pos_ < in_.size() &&
           ((in_[pos_] >= 'a' && in_[pos_] <= 'z') || (in_[pos_] >= 'A' && in_[pos_] <= 'Z')))
        ++pos_;
    const auto wordLength =
        std::min<qsizetype>(pos_ - wordStart, static_cast<qsizetype>(kMaxControlWordLength));
    const std::string_view word(in_.data() + wordStart, static_cast<std::size_t>(wordLength));

    bool hasParameter = false;
    bool negative = false;
    long long value = 0;
    if (pos_ + 1 < in_.size() && in_[pos_] == '-' && in_[pos_ + 1] >= '0' && in_[pos_ + 1] <= '9') {
        negative = true;
        ++pos_;
    }
    // All the digits belong to the word; a value beyond an int is capped.
    const vornix::text::LeadingNumber digits = vornix::text::leadingUnsigned32(
        std::string_view(in_.data() + pos_, static_cast<std::size_t>(in_.size() - pos_)), 10);
    if (digits.digits > 0) {
        hasParameter = true;
        value = std::min(static_cast<long long>(digits.value), kParameterLimit);
        pos_ += static_cast<qsizetype>(digits.digits);
    }
    // One space ends a control word and belongs to it.
    if (pos_ < in_.size() && in_[pos_] == ' ')
        ++pos_;
    const int parameter = static_cast<int>(negative ? -value : value);
    controlWord(word, hasParameter, parameter);
}

void RtfParser::controlWord(std::string_view word, bool hasParameter, int parameter) {
    if (word == "bin") {
        // Raw bytes follow; they may hold anything, braces included.
        flushBytes();
        const qsizetype length = hasParameter ? std::max(parameter, 0) : 0;
        pos_ += std::min(length, in_.size() - pos_);
        if (skipFallback_ > 0)
            --skipFallback_;
        return;
    }
    if (overflowDepth_ > 0)
        return;
    if (skipFallback_ > 0) {
        // A control word in the fallback of \u counts as one character.
        --skipFallback_;
        return;
    }
    flushBytes();

    switch (state_.destination) {
    case Destination::Skip:
        return;
    case Destination::FontTable:
        if (word == "f")
            fontNumber_ = parameter;
        else if (word == "fcharset")
            fontCharsetCodePage_ = codePageOfCharset(parameter);
        else if (word == "cpg")
            fontExplicitCodePage_ = parameter;
        else if (isSkippedDestination(word))
            state_.destination = Destination::Skip;
        return;
    case Destination::ColourTable:
        if (word == "red")
            red_ = std::clamp(parameter, 0, 255), colourSet_ = true;
        else if (word == "green")
            green_ = std::clamp(parameter, 0, 255), colourSet_ = true;
        else if (word == "blue")
            blue_ = std::clamp(parameter, 0, 255), colourSet_ = true;
        return;
    case Destination::Body:
        bodyWord(word, hasParameter, parameter);
        return;
    }
}

void RtfParser::bodyWord(std::string_view word, bool hasParameter, int parameter) {
    RtfContent::CharFormat& format = state_.format;
    const bool on = !hasParameter || parameter != 0;

    // Text.
    if (word == "par" || word == "sect" || word == "page" || word == "row") {
        endParagraph();
    } else if (word == "line") {
        appendText(QString(QChar(QChar::LineSeparator)));
    } else if (word == "tab" || word == "cell" || word == "nestcell") {
        appendText(QStringLiteral("\t"));
    } else if (word == "u") {
        // Negative values are how 16-bit writers spell code units above 0x7FFF.
        const auto unit = static_cast<char16_t>(parameter & 0xFFFF);
        if (hasParameter) {
            appendUnicode(unit);
            skipFallback_ = state_.unicodeSkip;
        }
    } else if (word == "uc") {
        state_.unicodeSkip = std::max(parameter, 0);
    } else if (const char16_t symbol = symbolFor(word)) {
        appendText(QString(QChar(symbol)));
    }
    // Character formatting.
    else if (word == "plain") {
        format = RtfContent::CharFormat();
        state_.hidden = false;
        state_.codePage = 0;
    } else if (word == "b") {
        format.bold = on;
    } else if (word == "i") {
        format.italic = on;
    } else if (word == "ulnone") {
        format.underline = false;
    } else if (word == "ul" || word == "uld" || word == "uldash" || word == "uldashd" ||
               word == "uldashdd" || word == "uldb" || word == "ulhwave" || word == "ulldash" ||
               word == "ulth" || word == "ulthd" || word == "ulthdash" || word == "ulw" ||
               word == "ulwave") {
        format.underline = on;
    } else if (word == "v") {
        state_.hidden = on;
    } else if (word == "fs") {
        // \fs alone is the format's default of 12 points; absurd sizes are
        // kept to what a view can draw.
        format.fontSizeHalfPoints = hasParameter ? std::clamp(parameter, 2, 3276) : 24;
    } else if (word == "cf") {
        if (parameter > 0 && parameter < colours_.size() && !colourIsAuto_[parameter])
            format.colour = colours_[parameter];
        else
            format.colour.reset();
    } else if (word == "f") {
        const auto font = fonts_.constFind(parameter);
        format.fontFamily = font == fonts_.cend() ? QString() : font->family;
        state_.codePage = font == fonts_.cend() ? 0 : font->codePage;
    }
    // Paragraph formatting.
    else if (word == "pard") {
        resetParagraph();
    } else if (word == "ql") {
        state_.alignment = RtfContent::Alignment::Left;
    } else if (word == "qc") {
        state_.alignment = RtfContent::Alignment::Center;
    } else if (word == "qr") {
        state_.alignment = RtfContent::Alignment::Right;
    } else if (word == "qj" || word == "qd") {
        state_.alignment = RtfContent::Alignment::Justify;
    } else if (word == "li") {
        state_.leftIndent = std::clamp(parameter, -31680, 31680);
    } else if (word == "fi") {
        state_.firstLineIndent = std::clamp(parameter, -31680, 31680);
    } else if (word == "sb") {
        state_.spaceBefore = std::clamp(parameter, 0, 31680);
    } else if (word == "sa") {
        state_.spaceAfter = std::clamp(parameter, 0, 31680);
    } else if (word == "tx") {
        if (state_.tabStops.size() < kMaxTabStops)
            state_.tabStops.append(std::clamp(parameter, 0, 31680));
    }
    // Document settings and destinations.
    else if (word == "ansicpg") {
        documentCodePage_ = parameter > 0 ? parameter : 1252;
    } else if (word == "ansi") {
        documentCodePage_ = 1252;
    } else if (word == "mac") {
        documentCodePage_ = 10000;
    } else if (word == "pc") {
        documentCodePage_ = 437;
    } else if (word == "pca") {
        documentCodePage_ = 850;
    } else if (word == "fonttbl") {
        state_.destination = Destination::FontTable;
        fontName_.clear();
    } else if (word == "colortbl") {
        state_.destination = Destination::ColourTable;
        colours_.clear();
        colourIsAuto_.clear();
        red_ = green_ = blue_ = 0;
        colourSet_ = false;
    } else if (isSkippedDestination(word)) {
        state_.destination = Destination::Skip;
    }
}

void RtfParser::controlSymbol(char symbol) {
    if (symbol == '\'') {
        // \'hh: one byte of 8-bit text; it does not end the run of bytes, so
        // double-byte code pages see lead and trail byte together.
        // At most two hex digits; the ones read are used up even when a
        // single digit makes no byte.
        const auto available = std::min<qsizetype>(2, in_.size() - pos_);
        const vornix::text::LeadingNumber hex = vornix::text::leadingUnsigned32(
            std::string_view(in_.data() + pos_, static_cast<std::size_t>(available)), 16);
        pos_ += static_cast<qsizetype>(hex.digits);
        if (hex.digits == 2)
            textByte(static_cast<char>(hex.value));
        return;
    }
    if (symbol == '\\' || symbol == '{' || symbol == '}') {
        textByte(symbol);
        return;
    }
    if (overflowDepth_ > 0)
        return;
    if (skipFallback_ > 0) {
        --skipFallback_;
        return;
    }
    flushBytes();
    if (symbol == '*') {
        // An ignorable destination: its text is never body text.
        state_.destination = Destination::Skip;
        return;
    }
    if (state_.destination != Destination::Body)
        return;
    switch (symbol) {
    case '~':
        appendText(QString(QChar(QChar::Nbsp)));
        break;
    case '-':
        appendText(QString(QChar(QChar::SoftHyphen)));
        break;
    case '_':
        appendText(QString(QChar(0x2011)));
        break;
    case '\r':
    case '\n':
        // A backslash before a line end is a paragraph mark.
        endParagraph();
        break;
    case '\t':
        appendText(QStringLiteral("\t"));
        break;
    default:
        break;
    }
}

void RtfParser::textByte(char byte) {
    if (overflowDepth_ > 0)
        return;
    if (skipFallback_ > 0) {
        --skipFallback_;
        return;
    }
    switch (state_.destination) {
    case Destination::Skip:
        return;
    case Destination::FontTable:
        if (byte == ';') {
            int codePage = fontExplicitCodePage_ > 0 ? fontExplicitCodePage_ : fontCharsetCodePage_;
            fonts_.insert(fontNumber_, {decode(fontName_, codePage).trimmed(), codePage});
            fontName_.clear();
            fontCharsetCodePage_ = 0;
            fontExplicitCodePage_ = 0;
        } else if (fontName_.size() < 256) {
            fontName_.append(byte);
        }
        return;
    case Destination::ColourTable:
        if (byte == ';') {
            colours_.append(static_cast<quint32>((red_ << 16) | (green_ << 8) | blue_));
            colourIsAuto_.append(!colourSet_);
            red_ = green_ = blue_ = 0;
            colourSet_ = false;
        }
        return;
    case Destination::Body:
        break;
    }
    if (state_.hidden)
        return;
    const auto b = static_cast<unsigned char>(byte);
    if (b < 0x20 && byte != '\t')
        return;
    const int codePage = state_.codePage > 0 ? state_.codePage : documentCodePage_;
    if (!pendingBytes_.isEmpty() && codePage != pendingCodePage_)
        flushBytes();
    pendingCodePage_ = codePage;
    pendingBytes_.append(byte);
}

void RtfParser::flushBytes() {
    if (pendingBytes_.isEmpty())
        return;
    const QString text = decode(pendingBytes_, pendingCodePage_);
    pendingBytes_.clear();
    appendText(text);
}

void RtfParser::appendText(const QString& text) {
    if (text.isEmpty() || state_.hidden)
        return;
    if (!paragraph_.runs.isEmpty() && paragraph_.runs.last().format == state_.format)
        paragraph_.runs.last().text += text;
    else
        paragraph_.runs.append({text, state_.format});
}

void RtfParser::appendUnicode(char16_t unit) {
    if (unit == QChar::ParagraphSeparator) {
        endParagraph();
    } else {
        appendText(QString(QChar(unit)));
    }
}

void RtfParser::endParagraph() {
    paragraph_.alignment = state_.alignment;
    paragraph_.leftIndent = state_.leftIndent;
    paragraph_.firstLineIndent = state_.firstLineIndent;
    paragraph_.spaceBefore = state_.spaceBefore;
    paragraph_.spaceAfter = state_.spaceAfter;
    paragraph_.tabStops = state_.tabStops;
    content_.paragraphs.append(std::move(paragraph_));
    paragraph_ = RtfContent::Paragraph();
}

void RtfParser::resetParagraph() {
    state_.alignment = RtfContent::Alignment::Left;
    state_.leftIndent = 0;
    state_.firstLineIndent = 0;
    state_.spaceBefore = 0;
    state_.spaceAfter = 0;
    state_.tabStops.clear();
}

QString RtfParser::decode(QByteArrayView bytes, int codePage) {
    switch (codePage) {
    case 0:
    case 1252:
        return decodeCp1252(bytes);
    case 65001:
        return QString::fromUtf8(bytes);
    case 819:
    case 20127:
    case 28591:
        return QString::fromLatin1(bytes);
    default:
        break;
    }
    QStringDecoder* decoder = decoderFor(codePage);
    if (!decoder)
        return decodeCp1252(bytes);
    QString text = decoder->decode(bytes);
    decoder->resetState();
    return text;
}

QStringDecoder* RtfParser::decoderFor(int codePage) {
    const auto known = decoders_.find(codePage);
    if (known != decoders_.end())
        return known->second.get();
    if (decoders_.size() >= kMaxDecoders)
        return nullptr;

    // Names that ICU (behind QStringDecoder) knows the Windows code pages by.
    QList<QByteArray> names;
    switch (codePage) {
    case 932:
        names = {"Shift_JIS"};
        break;
    case 936:
        names = {"GBK"};
        break;
    case 949:
        names = {"windows-949"};
        break;
    case 950:
        names = {"Big5"};
        break;
    case 10000:
        names = {"macintosh"};
        break;
    default:
        names = {"windows-" + QByteArray::number(codePage), "cp" + QByteArray::number(codePage),
                 "ibm-" + QByteArray::number(codePage)};
        break;
    }
    std::unique_ptr<QStringDecoder> decoder;
    for (const QByteArray& name : names) {
        auto candidate = std::make_unique<QStringDecoder>(name.constData());
        if (candidate->isValid()) {
            decoder = std::move(candidate);
            break;
        }
    }
    QStringDecoder* result = decoder.get();
    decoders_.emplace(codePage, std::move(decoder));
    return result;
}

RtfContent RtfParser::parse(QByteArrayView rtf) {
    return RtfParser(rtf).read();
}

} // namespace vornix::ui
