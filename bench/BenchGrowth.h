// One line of a benchmark's growth figures, in the form bench/growth.sh reads: the cost per thing at N and at
// 10N, and their ratio. The line's name begins with "growth " for the thing measured and "baseline " for
// what it is measured beside; `i_more` goes at the end of the line.
#pragma once

#include <cstdio>
#include <string>

inline std::string GrowthFigure(double i_value)
{
    char l_text[64];
    std::snprintf(l_text, sizeof l_text, i_value >= 1000 ? "%.0f" : i_value >= 1 ? "%.2f" : "%.4f", i_value);
    return l_text;
}

inline void GrowthLine(const char* ip_name, long long i_n, double i_perN, double i_per10N, const char* ip_unit,
                       const std::string& i_more = std::string())
{
    std::printf("%s: N=%lld %s %s | 10N=%lld %s %s | ratio %.2f%s%s\n", ip_name, i_n, GrowthFigure(i_perN).c_str(),
                ip_unit, 10 * i_n, GrowthFigure(i_per10N).c_str(), ip_unit, i_perN > 0 ? i_per10N / i_perN : 0.0,
                i_more.empty() ? "" : " ", i_more.c_str());
}
