/*
 * Turns a verdict into its one-line text, adding line, column and the parser's message for a not
 * well-formed reply and the bound for an entity overflow.
 */
#include "ReplyVerdict.h"

namespace replies {

QString verdictText(const ReplyVerdict &verdict, const QString &reason)
{
    switch (verdict.state) {
    case ReplyState::Arriving:
        return QStringLiteral("arriving…");
    case ReplyState::WellFormed:
        return QStringLiteral("well-formed");
    case ReplyState::NotWellFormed:
        return QStringLiteral("not well-formed: line %1, column %2: %3")
            .arg(verdict.errorLine)
            .arg(verdict.errorColumn)
            .arg(reason);
    case ReplyState::EntityExpansionOver:
        return QStringLiteral("entity expansion over %1").arg(kEntityExpansionBound);
    case ReplyState::Unfinished:
        return QStringLiteral("unfinished");
    case ReplyState::NotADocument:
        return QStringLiteral("not a document");
    }
    // Only a state value outside the listed ones gets here; it gives an empty string.
    return {};
}

} // namespace replies
