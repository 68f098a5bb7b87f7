// SPDX-License-Identifier: GPL-3.0-or-later
#include "kvs_remote_control.h"

#include "debug_output.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace corvix {

namespace {

// Pixel sizes of the fixed-width form; kEmptyPanelHeight is the module panel's height with no
// rows, and each module row adds kRowHeight to it in rebuildRows.
constexpr int kFormWidth = 427;
constexpr int kFormMinHeight = 157;
constexpr int kEmptyPanelHeight = 27;
constexpr int kRowHeight = 26;

// The process id serves as this form's handle in the connect and disconnect messages.
int32_t ownHandle()
{
    return int32_t(QCoreApplication::applicationPid());
}

QString text(const std::string &s)
{
    return QString::fromStdString(s);
}

} // namespace

TKvsForm::TKvsForm(const std::string &modulesPath, QDBusConnection bus, QWidget *parent)
    : QWidget(parent), m_bus(std::move(bus))
{
    setObjectName(QStringLiteral("KvsForm"));
    // Must come before the rest: ConnectTimer and the labels that the message handlers use are
    // created there.
    buildControls();
    m_descriptions = kvs::loadKvsModules(modulesPath);

    m_peerWatcher = new QDBusServiceWatcher(this);
    m_peerWatcher->setConnection(m_bus);
    // Only departures are watched; connectTo adds the single peer being watched.
    m_peerWatcher->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    // A control program that ends without saying goodbye (crash, kill) has left all the same.
    connect(m_peerWatcher, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString &name) {
        if (name == peerName())
            disconnectFromPeer();
    });

    const QString path = QString::fromLatin1(kvs::kObjectPath);
    // Each step runs only if the one before it succeeded; any failure leaves m_registered false,
    // which later disables broadcasting, announcing and unregistering.
    m_registered = m_bus.isConnected() &&
                   m_bus.registerObject(path, this, QDBusConnection::ExportScriptableSlots) &&
                   m_bus.connect(QString(), path, QString::fromLatin1(kvs::kInterface),
                                 QString::fromLatin1(kvs::kMember), this,
                                 SLOT(broadcastReceived(uint, int, QDBusMessage)));
    if (!m_registered) {
        debugOut("Registering KVS_RemoteControlMessage1 failed. LastError: " +
                 m_bus.lastError().message().toStdString());
        // Closed once the main window has taken it in.
        QTimer::singleShot(0, this, [this] {
            if (auto *sub = qobject_cast<QMdiSubWindow *>(parentWidget()))
                sub->close();
            else
                close();
        });
        return;
    }
    // The form's own unique bus name, which routeMessage receives through m_link.
    m_link.Own = m_bus.baseService().toStdString();
    // Started only after registration has succeeded, so an unregistered form never broadcasts.
    ConnectTimer->start();
}

TKvsForm::~TKvsForm()
{
    // Does nothing if closeEvent has already said goodbye or the form was never registered.
    announceLeaving();
    if (m_registered) {
        const QString path = QString::fromLatin1(kvs::kObjectPath);
        m_bus.disconnect(QString(), path, QString::fromLatin1(kvs::kInterface),
                         QString::fromLatin1(kvs::kMember), this,
                         SLOT(broadcastReceived(uint, int, QDBusMessage)));
        m_bus.unregisterObject(path);
    }
}

void TKvsForm::buildControls()
{
    setWindowTitle(text(kvs::notConnectedCaption()));
    setMinimumWidth(kFormWidth);
    setMaximumWidth(kFormWidth);
    setMinimumHeight(kFormMinHeight);

    // Status on top in two columns, then the filament choice and the commands, then the rows.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);
    outer->setSpacing(4);

    // The caption is a placeholder until a kVersion status arrives.
    StatusGroupBox = new QGroupBox(QStringLiteral("KVS Controller v. ?.??"), this);
    StatusGroupBox->setObjectName(QStringLiteral("StatusGroupBox"));
    auto *status = new QGridLayout(StatusGroupBox);
    status->setContentsMargins(6, 2, 6, 4);
    status->setHorizontalSpacing(16);
    status->setVerticalSpacing(1);
    auto label = [this, status](const char *name, const char *caption, int row, int column) {
        auto *l = new QLabel(QString::fromLatin1(caption), StatusGroupBox);
        l->setObjectName(QString::fromLatin1(name));
        status->addWidget(l, row, column);
        return l;
    };
    ConnectedLabel = label("ConnectedLabel", "Connected: ?", 0, 0);
    InitializedLabel = label("InitializedLabel", "Initialized: ?", 1, 0);
    ShutdownLabel = label("ShutdownLabel", "Shutdown: ?", 2, 0);
    IonModeLabel = label("IonModeLabel", "Ion mode: ?", 0, 1);
    ChangeIonModeLabel = label("ChangeIonModeLabel", "change: ? / ?", 1, 1);
    status->setColumnStretch(1, 1);
    outer->addWidget(StatusGroupBox);

    auto *controls = new QHBoxLayout;
    outer->addLayout(controls);
    FilamentGroup = new QGroupBox(QStringLiteral("Active filament"), this);
    FilamentGroup->setObjectName(QStringLiteral("FilamentGroup"));
    auto *fil = new QVBoxLayout(FilamentGroup);
    fil->setContentsMargins(6, 2, 6, 4);
    fil->setSpacing(1);
    // The button ids 0 and 1 are the filament indices used by FilamentGroupClick and by the
    // kFilament handler.
    FilamentButtons = new QButtonGroup(this);
    for (int i = 0; i < 2; ++i) {
        auto *r = new QRadioButton(QStringLiteral("Filament %1").arg(i + 1), FilamentGroup);
        r->setObjectName(QStringLiteral("Filament%1Radio").arg(i + 1));
        FilamentButtons->addButton(r, i);
        fil->addWidget(r);
    }
    // Stays disabled until the peer reports its active filament.
    FilamentGroup->setEnabled(false);
    // Only the user's clicks; a selection made by an incoming message does not come back here.
    connect(FilamentButtons, &QButtonGroup::idClicked, this, &TKvsForm::FilamentGroupClick);
    controls->addWidget(FilamentGroup);
    controls->addStretch();

    auto *buttons = new QGridLayout;
    auto button = [this, buttons](const char *name, const char *caption, int row, int column, int span) {
        auto *b = new QPushButton(QString::fromLatin1(caption), this);
        b->setObjectName(QString::fromLatin1(name));
        // Every command button starts disabled; setButtonsEnabled switches them with the
        // connection.
        b->setEnabled(false);
        buttons->addWidget(b, row, column, 1, span);
        return b;
    };
    InitializeButton = button("InitializeButton", "Initialize", 0, 0, 1);
    ShutdownButton = button("ShutdownButton", "Shutdown", 0, 1, 1);
    SetAllButton = button("SetAllButton", "Set all voltages", 1, 0, 2);
    connect(InitializeButton, &QPushButton::clicked, this, &TKvsForm::InitializeButtonClick);
    connect(SetAllButton, &QPushButton::clicked, this, &TKvsForm::SetAllButtonClick);
    connect(ShutdownButton, &QPushButton::clicked, this, &TKvsForm::ShutdownButtonClick);
    controls->addLayout(buttons);

    GuiPanel = new QWidget(this);
    GuiPanel->setObjectName(QStringLiteral("GuiPanel"));
    // Module rows are placed inside this panel with absolute geometry by rebuildRows, which also
    // sets its height.
    GuiPanel->setFixedHeight(kEmptyPanelHeight);
    outer->addWidget(GuiPanel);
    outer->addStretch();

    ConnectTimer = new QTimer(this);
    ConnectTimer->setObjectName(QStringLiteral("ConnectTimer"));
    // Once a second: broadcast a connect request while unconnected, and add rows for modules that
    // have appeared.
    ConnectTimer->setInterval(1000);
    connect(ConnectTimer, &QTimer::timeout, this, &TKvsForm::ConnectTimerTimer);
}

// ---------------------------------------------------------------------------------------------
// The message channel

void TKvsForm::KVS_RemoteControlMessage1(uint wParam, int lParam, const QDBusMessage &message)
{
    // A direct method call counts as posted; broadcastReceived passes false for signals, and
    // routeMessage treats the two kinds accordingly.
    WndProc(message.service(), true, wParam, lParam);
}

void TKvsForm::broadcastReceived(uint wParam, int lParam, const QDBusMessage &message)
{
    WndProc(message.service(), false, wParam, lParam);
}

void TKvsForm::post(uint16_t command, int32_t parameter)
{
    // Outgoing commands always carry action 0; the value travels in the second argument.
    const uint32_t wParam = kvs::makeWParam(command, 0);
    // Without a peer the command is only logged.
    if (!isConnected()) {
        debugOut(kvs::postFailedLine(wParam, parameter));
        return;
    }
    QDBusMessage m = QDBusMessage::createMethodCall(peerName(), QString::fromLatin1(kvs::kObjectPath),
                                                    QString::fromLatin1(kvs::kInterface),
                                                    QString::fromLatin1(kvs::kMember));
    // Keeps the bus from starting a service under that name when the peer has gone.
    m.setAutoStartService(false);
    m << uint(wParam) << int(parameter);
    m_bus.send(m);
}

void TKvsForm::WndProc(const QString &sender, bool posted, uint32_t wParam, int32_t lParam)
{
    // Only messages routed to Handle reach the command switch; Connect requests are answered by
    // connectTo.
    switch (kvs::routeMessage(m_link, sender.toStdString(), posted, wParam)) {
    case kvs::Route::Drop:
        return;
    case kvs::Route::Connect:
        connectTo(sender, lParam);
        return;
    case kvs::Route::Handle:
        break;
    }
    const uint16_t command = kvs::commandOf(wParam);
    const uint16_t action = kvs::actionOf(wParam);
    // For the fixed commands below only action 1, a status report, changes anything; other actions
    // are ignored.
    const bool status = action == 1;
    switch (command) {
    case kvs::kDisconnect:
        disconnectFromPeer();
        return;
    case kvs::kAcquireStatus:
        if (status) {
            m_acquireStatus = lParam;
            debugOut("RC_AcquireStatus: " + std::to_string(lParam));
        }
        return;
    case kvs::kInitialize:
        if (status)
            InitializedLabel->setText(lParam ? QStringLiteral("Initialized: Yes")
                                             : QStringLiteral("Initialized: No"));
        return;
    case kvs::kShutdown:
        if (status)
            ShutdownLabel->setText(lParam ? QStringLiteral("Shutdown: Yes") : QStringLiteral("Shutdown: No"));
        return;
    case kvs::kIonMode:
        if (status)
            IonModeLabel->setText(text(kvs::ionModeText(lParam)));
        return;
    case kvs::kChangeAllowed:
        if (status) {
            m_ionModeChangeAllowed = lParam != 0;
            updateChangeLabel();
        }
        return;
    case kvs::kChangePossible:
        if (status) {
            m_ionModeChangePossible = lParam != 0;
            updateChangeLabel();
        }
        return;
    case kvs::kInitializeStatus:
        if (status) {
            m_initializeStatus = lParam;
            debugOut("RC_InitializeStatus: " + std::to_string(lParam));
        }
        return;
    case kvs::kShutdownStatus:
        if (status) {
            m_shutdownStatus = lParam;
            debugOut("RC_ShutdownStatus: " + std::to_string(lParam));
        }
        return;
    case kvs::kConnectedStatus:
        if (status)
            ConnectedLabel->setText(QStringLiteral("Connected: Yes"));
        return;
    case kvs::kVersion:
        if (status)
            StatusGroupBox->setTitle(text(kvs::versionCaption(uint32_t(lParam))));
        return;
    case kvs::kFilament:
        if (status) {
            // Only the two filaments there are; anything else would select nothing or crash.
            const std::optional<int> f = kvs::filamentIndex(lParam);
            if (!f) {
                debugOut("Invalid filament index received: " + std::to_string(lParam));
                return;
            }
            m_activeFilament = *f;
            FilamentGroup->setEnabled(true);
            FilamentButtons->button(*f)->setChecked(true);
        }
        return;
    default:
        break;
    }
    // Commands outside the fixed set update a module row when the module descriptions know the
    // code, and are logged otherwise.
    if (m_descriptions.has(command)) {
        moduleUpdate(command, action, lParam);
        return;
    }
    debugOut(kvs::unhandledLine(command, action, lParam));
}

void TKvsForm::connectTo(const QString &peer, int32_t handle)
{
    // Reconnecting to the same peer keeps its watch; a new peer replaces the old one.
    if (peerName() != peer) {
        if (isConnected())
            m_peerWatcher->removeWatchedService(peerName());
        m_peerWatcher->addWatchedService(peer);
        // It may have left between sending and now; the watcher would never report that.
        if (!m_bus.interface()->isServiceRegistered(peer)) {
            m_peerWatcher->removeWatchedService(peer);
            return;
        }
    }
    m_link.Peer = peer.toStdString();
    m_peerHandle = handle;
    // Lets a later goodbye be sent again for this new connection.
    m_leftAnnounced = false;
    setWindowTitle(text(kvs::connectedCaption(handle)));
    setButtonsEnabled(true);
    // Asks the new peer for its status right away.
    post(kvs::kAcquireStatus, 0);
}

void TKvsForm::disconnectFromPeer()
{
    // Calling it twice, as closeEvent and the watcher can, does nothing the second time.
    if (!isConnected())
        return;
    m_peerWatcher->removeWatchedService(peerName());
    m_link.Peer.clear();
    m_peerHandle = 0;
    setWindowTitle(text(kvs::notConnectedCaption()));
    setButtonsEnabled(false);
}

void TKvsForm::announceLeaving()
{
    // At most one goodbye per connection: connectTo clears the flag.
    if (m_leftAnnounced || !m_registered)
        return;
    m_leftAnnounced = true;
    // When unconnected, post only logs, so the blocking wait below is skipped.
    post(kvs::kDisconnect, ownHandle());
    if (!isConnected())
        return;
    // The program may end right after this; the bus answers in order, so once it has answered
    // it has taken the goodbye.
    m_bus.call(QDBusMessage::createMethodCall(
                   QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                   QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")),
               QDBus::Block, 1000);
}

void TKvsForm::closeEvent(QCloseEvent *event)
{
    // Says goodbye while still connected, then drops the peer; the destructor's later
    // announceLeaving is then a no-op.
    announceLeaving();
    disconnectFromPeer();
    QWidget::closeEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Timer, buttons, modules

void TKvsForm::ConnectTimerTimer()
{
    if (!isConnected() && m_registered) {
        // A signal without a destination, so every listening control program receives the connect
        // request with this process's handle.
        QDBusMessage m = QDBusMessage::createSignal(QString::fromLatin1(kvs::kObjectPath),
                                                    QString::fromLatin1(kvs::kInterface),
                                                    QString::fromLatin1(kvs::kMember));
        m << uint(kvs::makeWParam(kvs::kConnect, 0)) << int(ownHandle());
        m_bus.send(m);
    }
    // In this file modules are only added (by moduleUpdate), so a changed count means new modules;
    // rows are then rebuilt at most once per timer tick.
    if (m_modules.size() != m_rowsBuiltFor) {
        rebuildRows();
        m_rowsBuiltFor = m_modules.size();
    }
}

void TKvsForm::InitializeButtonClick()
{
    post(kvs::kInitialize, 0);
}

void TKvsForm::SetAllButtonClick()
{
    post(kvs::kSetAll, 0);
}

void TKvsForm::ShutdownButtonClick()
{
    post(kvs::kShutdown, 0);
}

void TKvsForm::FilamentGroupClick(int item)
{
    // A click on the already active filament sends nothing.
    if (item == m_activeFilament)
        return;
    m_activeFilament = item;
    post(kvs::kFilament, item);
}

void TKvsForm::SetButtonClick(int moduleCode)
{
    auto it = m_modules.find(moduleCode);
    // Only a known module whose row has an edit field can send a value.
    if (it == m_modules.end() || !it->second.Known || !it->second.SetEdit)
        return;
    const kvs::SetValue v = kvs::parseSetValue(it->second.SetEdit->text().toStdString());
    if (!v.Thousandths) {
        // Not modal: the window keeps taking messages while the message is shown.
        auto *box = new QMessageBox(QMessageBox::Warning, QCoreApplication::applicationName(), text(v.Error),
                                    QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("SetValueError"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return;
    }
    // The module's code doubles as the command; the value goes in thousandths.
    post(uint16_t(moduleCode), *v.Thousandths);
    debugOut("Sending command " + std::to_string(moduleCode) + " with parameter " +
             std::to_string(*v.Thousandths) + " to KVSControler.");
}

QString TKvsForm::shown(int32_t thousandths) const
{
    // The current locale's separators are read on every call, so shown values follow the locale in
    // use at that moment.
    const QLocale locale;
    NumberSeparators sep;
    sep.Decimal = QString(locale.decimalPoint()).toStdString();
    sep.Thousands = QString(locale.groupSeparator()).toStdString();
    return text(kvs::valueText(thousandths, sep));
}

void TKvsForm::moduleUpdate(int code, uint16_t action, int32_t parameter)
{
    // Only reached after m_descriptions.has(code) succeeded in WndProc.
    const kvs::TKvsModDesc &desc = m_descriptions[code];
    if (!desc.Visible)
        return;
    // The first message of a module creates its entry; its widgets appear at the next timer tick,
    // until then the label pointers are null and only the values are stored.
    TKvsModule &m = m_modules[code];
    if (!m.Known) {
        m.Name = desc.Name;
        m.Settable = desc.Settable;
        m.UnitCode = desc.UnitCode;
        m.Visible = desc.Visible;
        m.Known = true;
    }
    switch (action) {
    case 1:
        m.Value1 = parameter;
        if (m.MonitorLabel)
            m.MonitorLabel->setText(shown(parameter));
        break;
    case 2:
        m.Value2 = parameter;
        if (m.SetValueLabel)
            m.SetValueLabel->setText(shown(parameter));
        break;
    case 3:
        m.Value3 = parameter;
        // Filled only while empty, so a value the user is typing is never overwritten.
        if (m.SetEdit && m.SetEdit->text().isEmpty())
            m.SetEdit->setText(shown(parameter));
        break;
    default:
        debugOut("Invalid Action (" + std::to_string(action) + ") received for Command " +
                 std::to_string(code) + ". (Parameter: " + std::to_string(parameter) + ")");
        break;
    }
}

void TKvsForm::rebuildRows()
{
    // The old widgets are deleted and their pointers cleared, since moduleUpdate tests the
    // pointers before writing.
    for (auto &[code, m] : m_modules) {
        for (QWidget *w : std::initializer_list<QWidget *>{m.NameLabel, m.SetEdit, m.SetButton,
                                                           m.SetValueLabel, m.MonitorLabel, m.UnitLabel})
            delete w;
        m.NameLabel = m.SetValueLabel = m.MonitorLabel = m.UnitLabel = nullptr;
        m.SetEdit = nullptr;
        m.SetButton = nullptr;
    }
    // The columns keep their order and minimum widths; numbers get the width of "-99999.99" in
    // the window's font, so ordinary values are never cut off.
    const QFontMetrics fm(GuiPanel->font());
    // Each width is the larger of a fixed floor and the measured text plus padding.
    const int valueWidth = std::max(40, fm.horizontalAdvance(shown(-99999999)) + 4);
    const int editWidth = std::max(46, fm.horizontalAdvance(shown(-99999999)) + 10);
    const int nameX = 8, nameWidth = 75;
    // Columns follow left to right: with editWidth 46, editX is 8 + 75 + 4 = 87, buttonX 87 + 46 +
    // 4 = 137 and setLabelX 137 + 34 + 6 = 177.
    const int editX = nameX + nameWidth + 4;
    const int buttonX = editX + editWidth + 4;
    const int setLabelX = buttonX + 34 + 6;
    const int monitorX = setLabelX + valueWidth + 6;
    const int unitX = monitorX + valueWidth + 6;
    int k = 0;
    for (auto &[code, m] : m_modules) {
        // Row k sits at y = 26 k; labels are set 6 pixels down and edit fields 3, so their texts
        // line up.
        const int y = kRowHeight * k;
        const QString suffix = QString::number(code);
        auto label = [this, &suffix, y](const char *name, int x, int width, const QString &caption) {
            auto *l = new QLabel(caption, GuiPanel);
            l->setObjectName(QString::fromLatin1(name) + suffix);
            l->setGeometry(x, y + 6, width, l->sizeHint().height());
            l->show();
            return l;
        };
        m.NameLabel = label("NameLabel", nameX, nameWidth, QString::fromUtf8(m.Name.c_str()));
        m.NameLabel->setToolTip(m.NameLabel->text());
        if (m.Settable) {
            m.SetEdit = new QLineEdit(shown(m.Value2), GuiPanel);
            m.SetEdit->setObjectName(QStringLiteral("SetEdit") + suffix);
            m.SetEdit->setGeometry(editX, y + 3, editWidth, 20);
            m.SetEdit->show();
            m.SetButton = new QPushButton(QStringLiteral("Set"), GuiPanel);
            m.SetButton->setObjectName(QStringLiteral("SetButton") + suffix);
            m.SetButton->setGeometry(buttonX, y + 3, 34, 20);
            // The code is captured by value so each Set button reports its own module.
            connect(m.SetButton, &QPushButton::clicked, this, [this, c = code] { SetButtonClick(c); });
            m.SetButton->show();
            m.SetValueLabel = label("SetValueLabel", setLabelX, valueWidth, shown(m.Value3));
            m.SetValueLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        }
        m.MonitorLabel = label("MonitorLabel", monitorX, valueWidth, shown(m.Value1));
        m.MonitorLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m.UnitLabel = label("UnitLabel", unitX, 40, text(kvs::unitText(m.UnitCode)));
        ++k;
    }
    // Example: three rows give 27 + 26 · 3 = 105 pixels.
    GuiPanel->setFixedHeight(kEmptyPanelHeight + kRowHeight * k);
}

void TKvsForm::setButtonsEnabled(bool on)
{
    InitializeButton->setEnabled(on);
    SetAllButton->setEnabled(on);
    ShutdownButton->setEnabled(on);
}

void TKvsForm::updateChangeLabel()
{
    // Both flags go into one label, so either change message refreshes it.
    ChangeIonModeLabel->setText(text(kvs::changeText(m_ionModeChangePossible, m_ionModeChangeAllowed)));
}

} // namespace corvix
