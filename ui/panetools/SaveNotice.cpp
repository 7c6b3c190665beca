#include "SaveNotice.h"

#include <QAccessibleWidget>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace {

// A notification, not a label: a screen reader speaks it when it shows,
// wherever the focus is.
class SaveNoticeAccessible : public QAccessibleWidget {
public:
    explicit SaveNoticeAccessible(QWidget *notice) : QAccessibleWidget(notice, QAccessible::Notification) {}

    QString text(QAccessible::Text type) const override
    {
        if (type == QAccessible::Name)
            return static_cast<const QLabel *>(widget())->text();
        return QAccessibleWidget::text(type);
    }
};

QAccessibleInterface *noticeFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("SaveNotice") && object->isWidgetType())
        return new SaveNoticeAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

SaveNotice::SaveNotice(QWidget *parent) : QLabel(parent)
{
    static const bool installed = [] {
        QAccessible::installFactory(noticeFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setObjectName(QStringLiteral("saveNotice"));
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    hide();
}

QString SaveNotice::text(const QString &path, qint64 bytes)
{
    return tr("Saved %1 to %2").arg(QLocale().formattedDataSize(bytes), QDir::toNativeSeparators(path));
}

void SaveNotice::saved(const QString &path)
{
    // Shown anew, so that a reader hears the second save as it heard the first.
    hide();
    setText(text(path, QFileInfo(path).size()));
    show();
}
