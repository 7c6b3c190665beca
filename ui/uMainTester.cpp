#include "ui/uMainTester.h"
#include "ui_uMainTester.h"

#include "app/QuilletError.h"
#include "direct/ClientSocket.h"
#include "documents/RequestDocuments.h"
#include "qiro/GreetingCheck.h"
#include "qiro/LibraryReceiver.h"
#include "ui/HandlerGuard.h"
#include "ui/MessageBoxes.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QKeyEvent>
#include <QMouseEvent>

namespace {

constexpr char kServerHost[] = "localhost";
constexpr quint16 kServerPort = 17943;
constexpr char kStatusBarText[] = "QIRO Reference version 5.1";

// The two line breaks of the Line tool, in the pane's own line-break form.
const QString kGap = QStringLiteral("\n\n");

} // namespace

TForm1::TForm1(const QiroLibrary &library, QWidget *parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::TForm1>()), sockClient(new ClientSocket(this)),
      libraryPage(library), libraryReceiver(new LibraryReceiver(this))
{
    ui->setupUi(this);
    sockClient->setObjectName(QStringLiteral("sockClient"));

    // A plain label, not a status message: nothing may ever replace this text.
    auto *statusText = new QLabel(QString::fromLatin1(kStatusBarText), ui->stsStatus);
    statusText->setObjectName(QStringLiteral("stsStatusText"));
    ui->stsStatus->addWidget(statusText, 1);
    ui->stsStatus->setSizeGripEnabled(true);

    QPalette menuPalette = ui->memData->palette();
    menuPalette.setColor(QPalette::Base, palette().color(QPalette::Window).lighter(104));
    ui->memData->setPalette(menuPalette);

    wireHandlers();
    runGuarded(this, [this] { FormCreate(); });
}

TForm1::~TForm1() = default;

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
        connect(button, &QAbstractButton::clicked, this, [this, button, handler] {
            runGuarded(this, [this, button, handler] { (this->*handler)(button); });
        });
    };

    on(ui->btnConnect, &TForm1::btnConnectClick);
    on(ui->btnDisConnect, &TForm1::btnDisConnectClick);
    for (QAbstractButton *button : {ui->btnSetCliProp, ui->btnShowCatalog, ui->btnShowPnA,
                                    ui->btnCreateOrder, ui->btnGetProdQuote, ui->btnGetMany})
        onSender(button, &TForm1::btnClickHandler);

    on(ui->btnRegReceiveAS, &TForm1::btnRegReceiveASClick);
    on(ui->btnDLLConnect, &TForm1::btnDLLConnectClick);
    on(ui->btnConnectAS, &TForm1::btnConnectASClick);
    on(ui->btnStartServer, &TForm1::btnStartServerClick);
    on(ui->btnDLLDisco, &TForm1::btnDLLDiscoClick);
    for (QAbstractButton *button : {ui->btnDLLSetClient, ui->btnDLLShowCatalog, ui->btnDLLShowPnA,
                                    ui->btnDLLCreateOrder, ui->btnDLLGetProdQuote})
        onSender(button, &TForm1::btnDLLSetClientClick);
    on(ui->btnDLLGetMany, &TForm1::btnDLLManyClick);
    // Typing into the box changes it just as picking an item does.
    connect(ui->cbDebug, &QComboBox::editTextChanged, this,
            [this] { runGuarded(this, [this] { cbDebugChange(); }); });
    connect(libraryReceiver, &LibraryReceiver::messagesArrived, this, [this](const QByteArrayList &messages) {
        runGuarded(this, [this, &messages] { LibraryReceive(messages); });
    });
    ui->lblSetFocus->installEventFilter(this);

    on(ui->btnClear, &TForm1::btnClearClick);
    on(ui->btnAddLine, &TForm1::btnAddLineClick);
    on(ui->btnClip, &TForm1::btnClipClick);
    on(ui->btnDLLClear, &TForm1::btnDLLClearClick);
    on(ui->btnDLLLine, &TForm1::btnDLLLineClick);
    on(ui->btnDLLClipboard, &TForm1::btnDLLClipboardClick);

    connect(sockClient, &ClientSocket::connected, this,
            [this](ClientConnection *c) { runGuarded(this, [this, c] { sockClientConnect(c); }); });
    connect(sockClient, &ClientSocket::disconnected, this,
            [this](ClientConnection *c) { runGuarded(this, [this, c] { sockClientDisconnect(c); }); });
    connect(sockClient, &ClientSocket::dataArrived, this,
            [this](ClientConnection *c) { runGuarded(this, [this, c] { sockClientRead(c); }); });
    connect(sockClient, &ClientSocket::socketError, this, &TForm1::sockClientError);

    // A pane that reached its bound says so once; the connection and the count go on.
    for (TextPane *pane : {ui->memData, ui->Memo1})
        connect(pane, &TextPane::full, this, [this, pane] { paneFull(*pane); });
}

void TForm1::paneFull(const TextPane &pane)
{
    const qsizetype capacity = pane.capacity();
    const QString size = capacity >= (1 << 20) ? QStringLiteral("%1 MiB").arg(capacity >> 20)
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
    if (watched == ui->lblSetFocus) {
        const bool clicked = event->type() == QEvent::MouseButtonRelease &&
                             static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;
        const bool pressed = event->type() == QEvent::KeyPress &&
                             (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Space ||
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
    ui->memData->setText(QString());
    receivedCount = 0;

    libraryPage.startStep();
    // Setting the boxes from here is no change by the tester: it raises nothing.
    const QSignalBlocker debugBlocker(ui->cbDebug);
    const QSignalBlocker autoStartBlocker(ui->cbAutoStart);
    ui->cbDebug->setCurrentIndex(0);
    ui->cbAutoStart->setCurrentIndex(1);
}

void TForm1::FormClose()
{
    libraryPage.stopStep();
}

// ---- Direct page --------------------------------------------------------

void TForm1::btnConnectClick()
{
    sockClient->setHost(QString::fromLatin1(kServerHost));
    sockClient->setPort(kServerPort);
    sockClient->setActive(true);
}

void TForm1::btnDisConnectClick()
{
    sockClient->setActive(false);
    ui->memData->setText(QString());
}

ClientConnection &TForm1::requireConnection() const
{
    if (!activeConnection)
        throw QuilletError(QStringLiteral("Not connected to the QIRO server: press Connect first. Nothing was sent."));
    return *activeConnection;
}

void TForm1::btnClickHandler(QAbstractButton *sender)
{
    ui->memData->setText(QString());

    const char *document = nullptr;
    if (sender == ui->btnShowCatalog)
        document = RequestDocuments::kShowCatalog;
    else if (sender == ui->btnShowPnA)
        document = RequestDocuments::kShowPnA;
    else if (sender == ui->btnCreateOrder)
        document = RequestDocuments::kCreateOrder;
    else if (sender == ui->btnGetProdQuote)
        document = RequestDocuments::kGetProdQuote;

    if (document) {
        QByteArray stream = LoadRequestDocument(RequestDocuments::path(document));
        requireConnection().sendStream(std::move(stream));
    } else if (sender == ui->btnSetCliProp) {
        const QByteArray text = FillClientProps(nativeHandle());
        requireConnection().sendText(text);
    } else if (sender == ui->btnGetMany) {
        SendManyDirect();
    }
}

void TForm1::SendManyDirect()
{
    const QByteArray text = FillClientProps(nativeHandle());
    requireConnection().sendText(text);
    QByteArray stream = LoadRequestDocument(RequestDocuments::path(RequestDocuments::kCreateOrder));
    requireConnection().sendStream(std::move(stream));
}

void TForm1::sockClientConnect(ClientConnection *connection)
{
    activeConnection = connection;
}

void TForm1::sockClientDisconnect(ClientConnection *connection)
{
    if (connection == activeConnection)
        activeConnection = nullptr;
    // A character cut off by the end of the stream still shows, as a replacement.
    ui->memData->appendText(m_directDecoder.finish());
}

void TForm1::sockClientRead(ClientConnection *connection)
{
    // Both buffers are kept from read to read: a flood never has the GUI
    // thread touch fresh memory for what merely passes through.
    connection->receiveInto(m_receivedBytes);
    m_directDecoder.decodeInto(m_receivedBytes, m_receivedText);
    ui->memData->appendText(m_receivedText);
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
    libraryPage.registerReceive();
}

void TForm1::btnDLLConnectClick()
{
    if (libraryPage.connect())
        ui->lblDLLStatus->setText(QStringLiteral("Looks ok"));
}

void TForm1::btnConnectASClick()
{
    if (libraryPage.connectWithAutoStart(itemIndex(ui->cbAutoStart)))
        ui->lblDLLStatus->setText(QStringLiteral("Looks ok"));
}

void TForm1::btnStartServerClick()
{
    if (!libraryPage.startServer())
        MessageBoxes::showWarning(this, QStringLiteral("Warning"), QStringLiteral("Oooops! Server not started"));
}

void TForm1::btnDLLDiscoClick()
{
    libraryPage.disconnect();
    ui->lblSetFocus->setPalette(QPalette());
}

void TForm1::cbDebugChange()
{
    libraryPage.debugChange(itemIndex(ui->cbDebug));
}

void TForm1::btnDLLSetClientClick(QAbstractButton *sender)
{
    using Document = LibraryPage::Document;
    Document document = Document::SetClientProps;
    if (sender == ui->btnDLLShowCatalog)
        document = Document::ShowCatalog;
    else if (sender == ui->btnDLLShowPnA)
        document = Document::ShowPnA;
    else if (sender == ui->btnDLLCreateOrder)
        document = Document::CreateOrder;
    else if (sender == ui->btnDLLGetProdQuote)
        document = Document::GetProdQuote;
    libraryPage.sendDocument(document, nativeHandle());
}

void TForm1::btnDLLManyClick()
{
    libraryPage.SendManyViaLibrary(nativeHandle());
}

void TForm1::LibraryReceive(const QByteArrayList &messages)
{
    // Everything that queued up since the last turn of the event loop goes into
    // the pane as one piece, joined as it came; each message is counted and
    // checked for the greeting in arrival order.
    QString text;
    for (const QByteArray &message : messages) {
        ReceivedTextDecoder decoder;
        text += decoder.decode(message);
        text += decoder.finish();
        ++receivedCount;

        const GreetingCheckResult greeting = checkGreeting(message);
        if (greeting.kind == GreetingCheckResult::Kind::Handle) {
            serviceWindow = greeting.handle;
            QPalette blue = ui->lblSetFocus->palette();
            blue.setColor(QPalette::WindowText, QColor(0, 0, 255));
            ui->lblSetFocus->setPalette(blue);
        } else if (greeting.kind == GreetingCheckResult::Kind::UnreadableHandle) {
            serviceWindow = 0;
        }
    }
    ui->Memo1->appendText(text);
    ui->lblDLLStatus->setText(QString::number(receivedCount));
}

void TForm1::lblSetFocusClick()
{
    libraryPage.setFocus(serviceWindow);
}

// ---- Pane tools ---------------------------------------------------------

void TForm1::btnClearClick()
{
    ui->memData->setText(QString());
}

void TForm1::btnAddLineClick()
{
    ui->memData->appendText(kGap);
}

void TForm1::btnClipClick()
{
    ui->memData->selectAllAndCopy();
}

void TForm1::btnDLLClearClick()
{
    ui->Memo1->setText(QString());
}

void TForm1::btnDLLLineClick()
{
    ui->Memo1->appendText(kGap);
}

void TForm1::btnDLLClipboardClick()
{
    ui->Memo1->selectAllAndCopy();
}
