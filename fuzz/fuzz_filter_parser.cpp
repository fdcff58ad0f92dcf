// Filter expressions against texts: any expression and text give one of the three results, and matching a
// folder with a remainder agrees with matching it without one.
#include "transfers/FilterParser.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* ip_data, size_t i_size)
{
    const QString l_input =
        QString::fromUtf8(reinterpret_cast<const char*>(ip_data), static_cast<qsizetype>(i_size));
    const qsizetype l_split = l_input.indexOf(QLatin1Char('\n'));
    const QString l_expression = l_split < 0 ? l_input : l_input.left(l_split);
    const QString l_text = l_split < 0 ? QString() : l_input.mid(l_split + 1);

    FilterParser l_filter;
    l_filter.Parse(l_expression);
    const int l_plain = l_filter.IsMatching(l_text);
    FilterParser l_remainder;
    const int l_withRemainder = l_filter.IsMatching(l_text, &l_remainder);
    if (l_plain < 0 || l_plain > 2 || l_plain != l_withRemainder)
        std::abort();
    // What the folder left open is exactly the include words it lacked: the same text against the
    // remainder misses those words again and nothing else.
    if (l_withRemainder == 1 && l_remainder.IncludeWords().isEmpty())
        std::abort();
    if (l_withRemainder != 2 && l_remainder.IsMatching(l_text) != l_withRemainder)
        std::abort();
    return 0;
}
