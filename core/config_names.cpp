#include "core/config_names.h"

#include "platform/registry.h"

#include <algorithm>
#include <vector>

namespace {

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The edit distance without regard to case: letters inserted, removed, replaced, or two beside each
// other swapped ("Levle" is one from "Level").
size_t Distance(std::string_view a, std::string_view b)
{
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            const bool same = Fold(a[i - 1]) == Fold(b[j - 1]);
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same ? 0 : 1)});
            if (i > 1 && j > 1 && Fold(a[i - 1]) == Fold(b[j - 2]) && Fold(a[i - 2]) == Fold(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// Skips decimal digits; answers how many.
size_t Digits(std::string_view& s)
{
    size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9')
        ++n;
    s.remove_prefix(n);
    return n;
}

void Sign(std::string_view& s)
{
    if (!s.empty() && (s.front() == '+' || s.front() == '-'))
        s.remove_prefix(1);
}

} // namespace

bool SameConfigName(std::string_view a, std::string_view b) { return plat::reg::SameName(a, b); }

const ConfigName* FindConfigName(std::span<const ConfigNames> tables, std::string_view name)
{
    for (const ConfigNames& table : tables)
        for (const ConfigName& n : table)
            if (SameConfigName(n.name, name))
                return &n;
    return nullptr;
}

std::string NearestConfigName(std::span<const ConfigNames> tables, std::string_view name)
{
    // Near: 1 edit for a name of up to 4 letters, 2 up to 8, else 3. A name from a file may be long:
    // one of more than 64 letters (twice the longest known one) is near none.
    const size_t limit = name.size() <= 4 ? 1 : name.size() <= 8 ? 2 : 3;
    if (name.size() > 64)
        return "";
    const ConfigName* best = nullptr;
    size_t bestDistance = limit + 1;
    for (const ConfigNames& table : tables)
        for (const ConfigName& n : table) {
            const size_t d = Distance(name, n.name);
            if (d < bestDistance) {
                best = &n;
                bestDistance = d;
            }
        }
    return best ? best->name : "";
}

bool ConfigTextFits(ConfigKind kind, std::string_view text)
{
    // blanks around the number are read past
    const size_t first = text.find_first_not_of(" \t");
    std::string_view s = first == text.npos ? std::string_view() : text.substr(first);
    s = s.substr(0, s.find_last_not_of(" \t") + 1);
    switch (kind) {
    case ConfigKind::kNumber:
        Sign(s);
        return Digits(s) > 0 && s.empty();
    case ConfigKind::kReal: {
        Sign(s);
        size_t digits = Digits(s);
        if (!s.empty() && s.front() == '.') {
            s.remove_prefix(1);
            digits += Digits(s);
        }
        if (digits == 0)
            return false;
        if (!s.empty() && (s.front() == 'e' || s.front() == 'E')) {
            s.remove_prefix(1);
            Sign(s);
            if (Digits(s) == 0)
                return false;
        }
        return s.empty();
    }
    case ConfigKind::kText:
    case ConfigKind::kBytes:
    case ConfigKind::kDword:
        break;
    }
    return true;
}
