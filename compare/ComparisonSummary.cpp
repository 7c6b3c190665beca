/*
 * Formats a comparison state as short text for the user: where the first difference lies and how
 * many differences were found.
 */
#include "ComparisonSummary.h"

namespace ComparisonSummary {

QString grouped(qsizetype number)
{
    // A comma goes in every three digits from the right: 1234567 takes one at 4 and then at 1,
    // giving 1,234,567; any minus sign goes back in front.
    QString digits = QString::number(number < 0 ? -number : number);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, u',');
    return number < 0 ? u'-' + digits : digits;
}

QString answer(const TextComparison::State &state)
{
    if (!state.answered())
        return {};
    if (state.identical)
        return QStringLiteral("Identical");
    return QStringLiteral("First difference at line %1, column %2 (character %3)")
        .arg(grouped(state.first.line + 1), grouped(state.first.column + 1), grouped(state.first.position + 1));
}

QString count(const TextComparison::State &state, qsizetype current)
{
    if (!state.answered() || state.identical)
        return {};
    const QString found = grouped(state.differences);
    const QString of = current > 0 ? QStringLiteral("%1 of ").arg(grouped(current)) : QString();
    // An over-limit state with no differences counted has no number to show.
    if (state.over && state.differences == 0)
        return QStringLiteral("too many differences to tell apart in time");
    if (state.over)
        return QStringLiteral("%1over %2 differences: the first %2 shown").arg(of, found);
    if (!state.done())
        return QStringLiteral("%1%2…").arg(of, found);
    return QStringLiteral("%1%2 %3").arg(of, found, state.differences == 1 ? u"difference" : u"differences");
}

} // namespace ComparisonSummary
