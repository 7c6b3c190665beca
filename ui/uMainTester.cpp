#include "uMainTester.h"
#include "ui_uMainTester.h"

#include "ClientSocket.h"
#include "DirectPage.h"
#include "HandlerGuard.h"
#include "LibraryPage.h"
#include "MessageBoxes.h"
#include "PaneSaving.h"
#include "PaneTools.h"
#include "ReplyHistory.h"
#include "ReplyList.h"
#include "ReplyListTool.h"
#include "ReplyTexts.h"

#include <QCloseEvent>
#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

namespace {

constexpr char kStatusBarText[] = "QIRO Reference version 5.1";

// Set Focus once a greeting named the server's window.
constexpr QColor kGreetingColour(0, 0, 255);
// The direct pane's background, the system menu colour: a shade lighter than
// the window's face, as the menu colour is in the classic scheme.
constexpr int kMenuColourLighterPercent = 104;

} // namespace

TForm1::TForm1(const QiroLibrary &library, QWidget *parent)
    : QMainWindow(parent), m_ui(std::make_unique<Ui::TForm1>()), m_directPage(new DirectPage(this)),
      m_libraryPage(new LibraryPage(library, this))
{
    m_ui->setupUi(this);
    m_directTexts = new ReplyTexts(*m_ui->memData, this);
    m_libraryTexts = new ReplyTexts(*m_ui->Memo1, this);
    using RequestDocuments::Request;
    m_requestButtons = {{
        {m_ui->btnSetCliProp, m_ui->btnDLLSetClient, Request::SetClientProps},
        {m_ui->btnShowCatalog, m_ui->btnDLLShowCatalog, Request::ShowCatalog},
        {m_ui->btnShowPnA, m_ui->btnDLLShowPnA, Request::ShowPnA},
        {m_ui->btnCreateOrder, m_ui->btnDLLCreateOrder, Request::CreateOrder},
        {m_ui->btnGetProdQuote, m_ui->btnDLLGetProdQuote, Request::GetProdQuote},
    }};

    // A plain label, not a status message: nothing may ever replace this text.
    auto *statusText = new QLabel(QString::fromLatin1(kStatusBarText), m_ui->stsStatus);
    statusText->setObjectName(QStringLiteral("stsStatusText"));
    m_ui->stsStatus->addWidget(statusText, 1);
    m_ui->stsStatus->setSizeGripEnabled(true);

    QPalette menuPalette = m_ui->memData->palette();
    menuPalette.setColor(QPalette::Base, palette().color(QPalette::Window).lighter(kMenuColourLighterPercent));
    m_ui->memData->setPalette(menuPalette);

    wireHandlers();
    runGuarded(this, [this] { FormCreate(); });
}

TForm1::~TForm1() = default;

ClientConnection *TForm1::activeConnection() const
{
    return m_directPage->activeConnection();
}

bool TForm1::isSending() const
{
    return m_directPage->isSending() || m_libraryPage->isSending();
}

quint32 TForm1::nativeHandle() const
{
    return static_cast<quint32>(winId());
}

void TForm1::wireHandlers()
{
    // Each control event goes to its handler through the one error guard.
    auto on = [this](QAbstractButton *button, void (TForm1::*handler)()) {
        connect(button, &QAbstractButton::clicked, this,
                [this, handler] { runGuarded(this, [this, handler] { (this->*handler)(); }); });
    };
    auto onSender = [this](QAbstractButton *button, void (TForm1::*handler)(QAbstractButton *)) {
        connect(button, &QAbstractButton::clicked, this,
                [this, button, handler] { runGuarded(this, [this, button, handler] { (this->*handler)(button); }); });
    };

    on(m_ui->btnConnect, &TForm1::btnConnectClick);
    on(m_ui->btnDisConnect, &TForm1::btnDisConnectClick);
    for (const RequestButton &button : m_requestButtons)
        onSender(button.direct, &TForm1::btnClickHandler);
    onSender(m_ui->btnGetMany, &TForm1::btnClickHandler);

    on(m_ui->btnRegReceiveAS, &TForm1::btnRegReceiveASClick);
    on(m_ui->btnDLLConnect, &TForm1::btnDLLConnectClick);
    on(m_ui->btnConnectAS, &TForm1::btnConnectASClick);
    on(m_ui->btnStartServer, &TForm1::btnStartServerClick);
    on(m_ui->btnDLLDisco, &TForm1::btnDLLDiscoClick);
    for (const RequestButton &button : m_requestButtons)
        onSender(button.library, &TForm1::btnDLLSetClientClick);
    on(m_ui->btnDLLGetMany, &TForm1::btnDLLManyClick);
    // Typing into the box changes it just as picking an item does.
    connect(m_ui->cbDebug, &QComboBox::editTextChanged, this,
            [this] { runGuarded(this, [this] { cbDebugChange(); }); });
    m_ui->lblSetFocus->installEventFilter(this);

    // What the library page reports, shown; its messages go straight to its
    // pane, where the history's texts keep what came.
    connect(m_libraryPage, &LibraryPage::messagesShown, m_ui->Memo1, [this](const ReceivedText &text) {
        const ReplyTexts::Appending received(*m_libraryTexts, text.size());
        m_ui->Memo1->adoptText(text);
    });
    connect(m_libraryPage, &LibraryPage::receivedCountChanged, m_ui->lblDLLStatus,
            [this](qint32 count) { m_ui->lblDLLStatus->setText(QString::number(count)); });
    connect(m_libraryPage, &LibraryPage::greetingRecognised, m_ui->lblSetFocus, [this] {
        QPalette blue = m_ui->lblSetFocus->palette();
        blue.setColor(QPalette::WindowText, kGreetingColour);
        m_ui->lblSetFocus->setPalette(blue);
    });
    connect(m_libraryPage, &LibraryPage::connectingChanged, this, &TForm1::showConnecting);
    connect(m_libraryPage, &LibraryPage::connectFinished, this, [this](bool connected) {
        if (connected)
            m_ui->lblDLLStatus->setText(QStringLiteral("Looks ok"));
    });

    on(m_ui->btnClear, &TForm1::btnClearClick);
    on(m_ui->btnAddLine, &TForm1::btnAddLineClick);
    on(m_ui->btnClip, &TForm1::btnClipClick);
    on(m_ui->btnDLLClear, &TForm1::btnDLLClearClick);
    on(m_ui->btnDLLLine, &TForm1::btnDLLLineClick);
    on(m_ui->btnDLLClipboard, &TForm1::btnDLLClipboardClick);

    ClientSocket *sockClient = &m_directPage->socket();
    connect(sockClient, &ClientSocket::connected, this,
            [this](ClientConnection *c) { runGuarded(this, [this, c] { sockClientConnect(c); }); });
    connect(sockClient, &ClientSocket::disconnected, this,
            [this](ClientConnection *c) { runGuarded(this, [this, c] { sockClientDisconnect(c); }); });
    connect(sockClient, &ClientSocket::dataArrived, this,
            [this](ClientConnection *c) { runGuarded(this, [this, c] { sockClientRead(c); }); });
    connect(sockClient, &ClientSocket::socketError, this, &TForm1::sockClientError);
    // What arrives goes from the page straight to its pane.
    connect(m_directPage, &DirectPage::textArrived, m_ui->memData, [this](const ReceivedText &text) {
        const ReplyTexts::Appending received(*m_directTexts, text.size());
        m_ui->memData->adoptText(text);
    });

    // A send's documents are read beside the window: what ends a send early is
    // shown as an error that ended a handler is.
    auto sendFailed = [this](std::exception_ptr error) {
        runGuarded(this, [error] { std::rethrow_exception(error); });
    };
    connect(m_directPage, &DirectPage::sendFailed, this, sendFailed);
    connect(m_libraryPage, &LibraryPage::sendFailed, this, sendFailed);

    // A pane that reached its bound says so once; the connection and the count go on.
    for (TextPane *pane : {m_ui->memData, m_ui->Memo1})
        connect(pane, &TextPane::full, this, [this, pane] { paneFull(*pane); });

    // Each pane finds and saves on its own, under itself in its panel.
    // Their keys work anywhere on the pane's page.
    struct PaneOnPage {
        TextPane *pane;
        QBoxLayout *panel;
        QWidget *page;
        history::ReplyHistory *replies;
        ReplyTexts *texts;
    };
    for (const PaneOnPage &on :
         {PaneOnPage{m_ui->memData, m_ui->layDirectBottom, m_ui->TabSheet1, &m_directPage->replies(), m_directTexts},
          PaneOnPage{m_ui->Memo1, m_ui->layLibraryBottom, m_ui->TabSheet2, &m_libraryPage->replies(),
                     m_libraryTexts}}) {
        // Beside the pane, the tools below staying under both; listed first
        // in the pane's menu.
        ReplyList *list = addReplyList(*on.pane, *on.panel, *on.page, *on.replies, *on.texts);
        const PaneTools tools = addPaneTools(*on.pane, *on.panel, on.page);
        connect(tools.saving, &PaneSaving::failed, this, [this](const QString &path, const QString &reason) {
            MessageBoxes::showError(
                this, QStringLiteral("Could not save %1: %2").arg(QDir::toNativeSeparators(path), reason));
        });
        connect(list, &ReplyList::saveRequested, tools.saving, &PaneSaving::askFor);
    }
}

void TForm1::paneFull(const TextPane &pane)
{
    const qsizetype capacity = pane.capacity();
    const QString size = capacity >= (1 << 20)   ? QStringLiteral("%1 MiB").arg(capacity >> 20)
                         : capacity >= (1 << 10) ? QStringLiteral("%1 KiB").arg(capacity >> 10)
                                                 : QStringLiteral("%1 characters").arg(capacity);
    MessageBoxes::showError(
        this, QStringLiteral("The pane is full (%1): what arrives now is not shown. Clear it to see more.").arg(size));
}

bool TForm1::event(QEvent *event)
{
    // The status bar shows one fixed text; status tips must never replace it.
    if (event->type() == QEvent::StatusTip)
        return true;
    return QMainWindow::event(event);
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    // The label acts as a button: a left click, or Space or Enter while it has the focus.
    if (watched == m_ui->lblSetFocus) {
        const bool clicked = event->type() == QEvent::MouseButtonRelease &&
                             static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;
        const bool pressed =
            event->type() == QEvent::KeyPress && (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Space ||
                                                  static_cast<QKeyEvent *>(event)->key() == Qt::Key_Return ||
                                                  static_cast<QKeyEvent *>(event)->key() == Qt::Key_Enter);
        if (clicked || pressed) {
            runGuarded(this, [this] { lblSetFocusClick(); });
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent *event)
{
    runGuarded(this, [this] { FormClose(); });
    QMainWindow::closeEvent(event);
}

void TForm1::FormCreate()
{
    m_ui->memData->setText(QString());
    m_libraryPage->startStep(); // receivedCount to 0, the library's debug output off
    // Setting the boxes from here is no change by the tester: it raises nothing.
    const QSignalBlocker debugBlocker(m_ui->cbDebug);
    const QSignalBlocker autoStartBlocker(m_ui->cbAutoStart);
    m_ui->cbDebug->setCurrentIndex(0);
    m_ui->cbAutoStart->setCurrentIndex(1);
}

void TForm1::FormClose()
{
    m_libraryPage->stopStep();
}

// ---- Direct page --------------------------------------------------------

void TForm1::btnConnectClick()
{
    m_directPage->connect();
}

void TForm1::btnDisConnectClick()
{
    m_directPage->disconnect();
    m_ui->memData->setText(QString());
}

void TForm1::btnClickHandler(QAbstractButton *sender)
{
    m_ui->memData->setText(QString());
    if (sender == m_ui->btnGetMany) {
        SendManyDirect();
        return;
    }
    for (const RequestButton &button : m_requestButtons) {
        if (button.direct == sender)
            m_directPage->send(button.request, nativeHandle());
    }
}

void TForm1::SendManyDirect()
{
    m_directPage->SendManyDirect(nativeHandle());
}

void TForm1::sockClientConnect(ClientConnection *connection)
{
    m_directPage->connectionEstablished(connection);
}

void TForm1::sockClientDisconnect(ClientConnection *connection)
{
    m_directPage->connectionEnded(connection);
}

void TForm1::sockClientRead(ClientConnection *connection)
{
    m_directPage->takeArrived(connection);
}

void TForm1::sockClientError(const QString &message)
{
    MessageBoxes::showError(this, message);
}

// ---- Library page -------------------------------------------------------

qint32 TForm1::itemIndex(const QComboBox *box)
{
    // Text typed into the box selects the item it spells exactly, and no item otherwise.
    return box->findText(box->currentText(), Qt::MatchFixedString | Qt::MatchCaseSensitive);
}

void TForm1::btnRegReceiveASClick()
{
    m_libraryPage->registerReceive();
}

void TForm1::btnDLLConnectClick()
{
    if (m_libraryPage->connect())
        m_ui->lblDLLStatus->setText(QStringLiteral("Looks ok"));
}

void TForm1::btnConnectASClick()
{
    // The result comes through connectFinished; the window goes on meanwhile.
    m_libraryPage->connectWithAutoStart(itemIndex(m_ui->cbAutoStart));
}

void TForm1::showConnecting(bool connecting)
{
    // While Connect w/AS runs (the library may be asking the tester), no other
    // connection control can start a second one.
    for (QAbstractButton *button :
         {static_cast<QAbstractButton *>(m_ui->btnRegReceiveAS), static_cast<QAbstractButton *>(m_ui->btnConnectAS),
          static_cast<QAbstractButton *>(m_ui->btnDLLConnect), static_cast<QAbstractButton *>(m_ui->btnStartServer),
          static_cast<QAbstractButton *>(m_ui->btnDLLDisco)})
        button->setEnabled(!connecting);
}

void TForm1::btnStartServerClick()
{
    if (!m_libraryPage->startServer())
        MessageBoxes::showWarning(this, QStringLiteral("Warning"), QStringLiteral("Oooops! Server not started"));
}

void TForm1::btnDLLDiscoClick()
{
    m_libraryPage->disconnect();
    m_ui->lblSetFocus->setPalette(QPalette());
}

void TForm1::cbDebugChange()
{
    m_libraryPage->debugChange(itemIndex(m_ui->cbDebug));
}

void TForm1::btnDLLSetClientClick(QAbstractButton *sender)
{
    for (const RequestButton &button : m_requestButtons) {
        if (button.library == sender)
            m_libraryPage->sendDocument(button.request, nativeHandle());
    }
}

void TForm1::btnDLLManyClick()
{
    m_libraryPage->SendManyViaLibrary(nativeHandle());
}

void TForm1::lblSetFocusClick()
{
    m_libraryPage->setFocus();
}

// ---- The Options group -------------------------------------------------

// Each page's Clear, Line and Clip: entry points into the pane tools.

void TForm1::btnClearClick()
{
    clearPane(*m_ui->memData);
}

void TForm1::btnAddLineClick()
{
    addLineToPane(*m_ui->memData);
}

void TForm1::btnClipClick()
{
    clipPane(*m_ui->memData);
}

void TForm1::btnDLLClearClick()
{
    clearPane(*m_ui->Memo1);
}

void TForm1::btnDLLLineClick()
{
    addLineToPane(*m_ui->Memo1);
}

void TForm1::btnDLLClipboardClick()
{
    clipPane(*m_ui->Memo1);
}
