#pragma once

#include <QLineEdit>

// The find bar's field: takes find text of up to kLongest characters, whole,
// however it comes (typed, pasted by key, menu or middle button, dropped),
// and of a longer text its first kLongest, saying so (wasCut()).
//
// A line edit's own limit will not do: it cuts a longer paste at a cost that
// grows with the square of the limit (over a minute at a mebibyte), and without
// a limit it keeps an undo step a character and lays out all of a paste of any
// size. Here text that would go beyond the limit is cut before it goes in.
class FindField : public QLineEdit {
    Q_OBJECT

public:
    // Enough for any needle a tester pastes from a reply; the line edit
    // lays out its whole text at every key: a mebibyte takes a fraction of a
    // second, more would take seconds.
    static constexpr int kLongest = 1 << 20;

    explicit FindField(QWidget *parent = nullptr);

    // What to search for: the text, or its first kLongest characters where
    // longer text came in another way (set, or from an input method).
    QString needle() const { return text().left(kLongest); }
    // Whether that is the start of a longer text.
    bool wasCut() const { return m_cut || text().size() > kLongest; }

signals:
    // A paste or drop was cut that left the text as it was.
    void cutChanged();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // Inserts `text` in place of the selection, cut to the room left, when it
    // does not fit; false when it fits, to be inserted as the line edit does.
    bool insertCut(const QString &text);

    bool m_cut = false;     // the text came in cut; till the next change
    bool m_cutting = false; // inserting a text it cut
};
