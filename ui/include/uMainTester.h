#pragma once

#include "RequestDocuments.h"

#include <QMainWindow>
#include <QString>

#include <array>
#include <memory>

class ClientConnection;
class DirectPage;
class LibraryPage;
class QAbstractButton;
class QComboBox;
class QiroLibrary;
class ReplyList;
class ReplyTexts;
class TextPane;

namespace Ui {
class TForm1;
}

// The main window: the direct page and the library page with their panes. It
// wires each control to its handler and shows what the pages report; the
// pages' state lives in DirectPage and LibraryPage. Handlers are named after
// the control and its event.
class TForm1 : public QMainWindow {
    Q_OBJECT

public:
    explicit TForm1(const QiroLibrary &library, QWidget *parent = nullptr);
    ~TForm1() override;

    // The number the operating system knows this window by (the X11 window id).
    quint32 nativeHandle() const;

    // The direct connection announced by the socket; null when there is none.
    ClientConnection *activeConnection() const;
    const LibraryPage &libraryPage() const { return *m_libraryPage; }
    // Whether a send of either page has not ended yet (its documents are read
    // beside the window).
    bool isSending() const;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // Which request each send button of both pages makes.
    struct RequestButton {
        QAbstractButton *direct;
        QAbstractButton *library;
        RequestDocuments::Request request;
    };

    void wireHandlers();
    void paneFull(const TextPane &pane);
    void FormCreate();
    void FormClose();

    // Direct page
    void btnConnectClick();
    void btnDisConnectClick();
    void btnClickHandler(QAbstractButton *sender);
    void SendManyDirect();
    void sockClientConnect(ClientConnection *connection);
    void sockClientDisconnect(ClientConnection *connection);
    void sockClientRead(ClientConnection *connection);
    void sockClientError(const QString &message);

    // Library page
    void btnRegReceiveASClick();
    void btnDLLConnectClick();
    void btnConnectASClick();
    void btnStartServerClick();
    void btnDLLDiscoClick();
    void cbDebugChange();
    void btnDLLSetClientClick(QAbstractButton *sender);
    void btnDLLManyClick();
    void lblSetFocusClick();
    void showConnecting(bool connecting);
    static qint32 itemIndex(const QComboBox *box);

    // Pane tools
    void btnClearClick();
    void btnAddLineClick();
    void btnClipClick();
    void btnDLLClearClick();
    void btnDLLLineClick();
    void btnDLLClipboardClick();

    std::unique_ptr<Ui::TForm1> m_ui;
    std::array<RequestButton, 5> m_requestButtons;
    DirectPage *m_directPage;   // child of this
    LibraryPage *m_libraryPage; // child of this
    // Each page's replies' texts, beside its pane's (children of this).
    ReplyTexts *m_directTexts;
    ReplyTexts *m_libraryTexts;
};
