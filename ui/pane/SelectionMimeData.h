#pragma once

#include <QMimeData>
#include <QPointer>

class TextDocument;

// The X11 primary selection of a pane: its selection as it stands when another
// program asks, so that selecting a huge reply copies nothing until a paste.
// A long one is handed over beside the window (SelectionAnswers), a piece at a
// time from a snapshot taken when the request comes.
class SelectionMimeData : public QMimeData {
    Q_OBJECT

public:
    explicit SelectionMimeData(TextDocument *document);
    ~SelectionMimeData() override;

    QStringList formats() const override;
    bool hasFormat(const QString &mimeType) const override;

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    QPointer<TextDocument> m_document;
};
