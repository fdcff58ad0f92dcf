#include "store/GeneralFunctions.h"
#include "store/NowText.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <atomic>

// ---- text and numbers ---------------------------------------------------------------------------------

bool GetBit(unsigned int i_value, int i_n)
{
    if (i_n < 1 || i_n > 32)
        return false;
    return (i_value >> (i_n - 1)) & 1u;
}

std::string StringReplace(const std::string& i_text, const std::string& i_from, const std::string& i_to)
{
    // An empty pattern would match at every position and never advance.
    if (i_from.empty())
        return i_text;
    std::string l_result = i_text;
    size_t l_position = 0;
    while ((l_position = l_result.find(i_from, l_position)) != std::string::npos)
    {
        l_result.replace(l_position, i_from.size(), i_to);
        l_position += i_to.size();
    }
    return l_result;
}

int findFirstOf(const QString& i_text, const QString& i_characters, int i_from)
{
    if (i_characters.isEmpty())
        return -1;
    for (qsizetype l_i = qMax(i_from, 0); l_i < i_text.size(); ++l_i)
    {
        if (i_characters.contains(i_text.at(l_i)))
            return int(l_i);
    }
    return -1;
}

QString CommafyNumber(qint64 i_number)
{
    QString l_result;
    int l_digits = 0;
    while (i_number > 0)
    {
        if (l_digits > 0 && l_digits % 3 == 0)
            l_result.prepend(QLatin1Char(','));
        l_result.prepend(QLatin1Char(char('0' + i_number % 10)));
        i_number /= 10;
        ++l_digits;
    }
    return l_result;
}

QString FormatSeconds(long i_seconds)
{
    const long l_minutes = i_seconds / 60;
    const long l_hours = l_minutes / 60;
    const long l_days = l_hours / 24;
    QString l_result;
    if (l_days != 0)
        l_result += QString::number(l_days) + QLatin1Char('d');
    if (l_days != 0 || l_hours % 24 != 0)
        l_result += QString::number(l_hours % 24) + QLatin1Char('h');
    l_result += QString::number(l_minutes % 60) + QLatin1Char('m');
    l_result += QString::number(i_seconds % 60) + QLatin1Char('s');
    return l_result;
}

QString EscapeHTML(QString i_text)
{
    // '&' first, or the entities just made would be escaped again.
    i_text.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    i_text.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    i_text.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return i_text;
}

QString ConvertLinks(QString i_text)
{
    // The word boundary before "http" is spelt out as a look-behind so that it means what the old QRegExp
    // pattern meant: the previous UTF-16 unit is not a letter, digit, mark or '_' of the basic plane.
    // (PCRE's own \b knows only ASCII word characters, and would link "éhttp://...".)
    static const QRegularExpression s_link(
        QStringLiteral("(?<!(?=[\\p{L}\\p{N}\\p{M}_])[\\x{0}-\\x{FFFF}])"
                       "(https?://[-a-zA-Z0-9+&@#/%?=~_|!:,.;]*[a-zA-Z0-9+&@#/%=~_|])"));
    return i_text.replace(s_link, QStringLiteral("<a href=\"\\1\">\\1</a>"));
}

// ---- paths --------------------------------------------------------------------------------------------

namespace
{

bool IsSeparator(char i_c)
{
    return i_c == '\\' || i_c == '/';
}

std::string DropOneTrailingSeparator(const std::string& i_path)
{
    if (!i_path.empty() && IsSeparator(i_path.back()))
        return i_path.substr(0, i_path.size() - 1);
    return i_path;
}

size_t LastSeparator(const std::string& i_path)
{
    return i_path.find_last_of("\\/");
}

bool IsSeparator(QChar i_c)
{
    return i_c == QLatin1Char('\\') || i_c == QLatin1Char('/');
}

} // namespace

std::string GetFileName(const std::string& i_path)
{
    const std::string l_path = DropOneTrailingSeparator(i_path);
    const size_t l_last = LastSeparator(l_path);
    return l_last == std::string::npos ? l_path : l_path.substr(l_last + 1);
}

std::string GetFolder(const std::string& i_path)
{
    const std::string l_path = DropOneTrailingSeparator(i_path);
    const size_t l_last = LastSeparator(l_path);
    return l_last == std::string::npos ? l_path : l_path.substr(0, l_last);
}

std::string GetParentFolder(const std::string& i_path)
{
    const size_t l_end = i_path.find_last_not_of('\\');
    if (l_end == std::string::npos)
        return std::string();
    return GetFolder(i_path.substr(0, l_end + 1));
}

std::string GetFileExtension(const std::string& i_name)
{
    const size_t l_dot = i_name.rfind('.');
    if (l_dot == std::string::npos)
        return std::string();
    std::string l_extension = i_name.substr(l_dot + 1);
    for (char& l_c : l_extension)
    {
        if (l_c >= 'A' && l_c <= 'Z')
            l_c = char(l_c - 'A' + 'a');
    }
    return l_extension;
}

QString ReversePathname(const QString& i_path)
{
    QString l_result;
    qsizetype l_end = i_path.size();
    bool l_first = true;
    for (;;)
    {
        while (l_end > 0 && IsSeparator(i_path.at(l_end - 1)))
            --l_end;
        if (l_end == 0)
            break;
        qsizetype l_start = l_end;
        while (l_start > 0 && !IsSeparator(i_path.at(l_start - 1)))
            --l_start;
        if (!l_first)
            l_result += QLatin1Char('/');
        l_result += i_path.mid(l_start, l_end - l_start);
        l_first = false;
        l_end = l_start;
    }
    return l_result;
}

QString GetAbsoluteFileName(const QString& i_path)
{
    QString l_path = i_path;
    if (l_path.endsWith(QLatin1Char('\\')) || l_path.endsWith(QLatin1Char('/')))
        l_path.chop(1);
    return l_path.toLower();
}

void GetAbsoluteFileNameKey(const char* ip_bytes, size_t i_size, std::string& o_key)
{
    const bool l_ascii =
        std::all_of(ip_bytes, ip_bytes + i_size, [](char i_byte) { return (i_byte & 0x80) == 0; });
    if (!l_ascii)
    {
        o_key = Value(GetAbsoluteFileName(QString::fromUtf8(ip_bytes, qsizetype(i_size)))).Bytes();
        return;
    }
    // On ASCII, UTF-8 decoding and encoding change nothing and QString::toLower changes A-Z only; the steps
    // and their order are those of the general path, down to the cut at a NUL that Value makes after the
    // trailing separator was dropped.
    o_key.assign(ip_bytes, i_size);
    if (!o_key.empty() && (o_key.back() == '\\' || o_key.back() == '/'))
        o_key.pop_back();
    for (char& l_byte : o_key)
        if (l_byte >= 'A' && l_byte <= 'Z')
            l_byte = char(l_byte - 'A' + 'a');
    const size_t l_nul = o_key.find('\0');
    if (l_nul != std::string::npos)
        o_key.resize(l_nul);
}

// ---- safe file names ----------------------------------------------------------------------------------

QString SafeFileNameComponent(const QString& i_name, int i_maxBytes)
{
    QString l_name = i_name;
    // The only two bytes a Linux file name cannot hold; '\' is an ordinary character here.
    l_name.replace(QLatin1Char('/'), QLatin1Char('_'));
    l_name.replace(QChar(0), QLatin1Char('_'));
    if (l_name.isEmpty() || l_name == QLatin1String(".") || l_name == QLatin1String(".."))
        l_name.prepend(QLatin1Char('_'));

    // A name longer than the file system allows cannot be created at all; cut whole characters, never a
    // surrogate pair, until the UTF-8 form fits.
    const qsizetype l_limit = qMax(i_maxBytes, 3);
    if (l_name.toUtf8().size() > l_limit)
    {
        qsizetype l_bytes = 0;
        qsizetype l_keep = 0;
        while (l_keep < l_name.size())
        {
            const QChar l_char = l_name.at(l_keep);
            const qsizetype l_units = l_char.isHighSurrogate() && l_keep + 1 < l_name.size() ? 2 : 1;
            // Counted, not converted, for all but a stray surrogate half: a long name is cut on every
            // lookup of a download's path.
            qsizetype l_size = 0;
            if (l_units == 2 && l_name.at(l_keep + 1).isLowSurrogate())
                l_size = 4;
            else if (l_char.isSurrogate())
                l_size = l_name.mid(l_keep, l_units).toUtf8().size();
            else
                l_size = l_char.unicode() < 0x80 ? 1 : l_char.unicode() < 0x800 ? 2 : 3;
            if (l_bytes + l_size > l_limit)
                break;
            l_bytes += l_size;
            l_keep += l_units;
        }
        l_name.truncate(l_keep);
        // The cut may leave nothing (one character wider than the limit) or a bare "." or "..".
        if (l_name.isEmpty() || l_name == QLatin1String(".") || l_name == QLatin1String(".."))
            l_name.prepend(QLatin1Char('_'));
    }
    return l_name;
}

// ---- the log call -------------------------------------------------------------------------------------

namespace
{
std::atomic<LogSink*> g_logSink{nullptr};
}

LogSink::~LogSink()
{
    LogSink* lp_self = this;
    g_logSink.compare_exchange_strong(lp_self, nullptr);
}

LogSink* SetLogSink(LogSink* ip_sink)
{
    return g_logSink.exchange(ip_sink);
}

LogSink* GetLogSink()
{
    return g_logSink.load();
}

void Log(QString i_category, int i_level, QString i_message, ItemPtr i_item)
{
    QCoreApplication* lp_app = QCoreApplication::instance();
    if (lp_app && QThread::currentThread() != lp_app->thread())
    {
        // The sink owns widgets; a line from a worker thread is shown from the GUI thread instead.
        QMetaObject::invokeMethod(
            lp_app, [i_category, i_level, i_message] { Log(i_category, i_level, i_message); },
            Qt::QueuedConnection);
        return;
    }
    if (LogSink* lp_sink = g_logSink.load())
        lp_sink->Log(i_category, i_level, i_message, i_item);
}

namespace
{
QString LogLine(int i_level, const QString& i_message, const QString& i_timeText)
{
    const int l_indent = i_level > 1 ? 3 * (i_level - 1) : 0;
    return QLatin1Char('[') + i_timeText + QLatin1String("] ") + QString(l_indent, QLatin1Char(' ')) + i_message;
}
} // namespace

QString FormatLogLine(int i_level, const QString& i_message, const QDateTime& i_when)
{
    return LogLine(i_level, i_message, i_when.toString(Qt::TextDate));
}

QString FormatLogLine(int i_level, const QString& i_message)
{
    return LogLine(i_level, i_message, NowTextDate());
}
