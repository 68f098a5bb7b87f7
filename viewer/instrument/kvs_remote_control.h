// SPDX-License-Identifier: GPL-3.0-or-later
// The power-supply remote control window (TKvsForm): finds the control program on the D-Bus
// session bus, shows the status it reports, one row per module, and sends set values and the
// commands initialise, shut down, set all voltages and select filament. Its rules are in kvs_rules.
#pragma once

#include "kvs_rules.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QPointer>
#include <QWidget>
#include <map>
#include <string>

class QButtonGroup;
class QDBusServiceWatcher;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace corvix {

// One module seen on the message channel, with its row's controls (null when absent).
struct TKvsModule
{
    QLabel *NameLabel = nullptr;
    QLineEdit *SetEdit = nullptr;
    QPushButton *SetButton = nullptr;
    QLabel *SetValueLabel = nullptr;
    QLabel *MonitorLabel = nullptr;
    QLabel *UnitLabel = nullptr;
    bool Known = false;
    bool Settable = false;
    int32_t UnitCode = -1;
    bool Visible = false;
    int32_t Value3 = 0;
    int32_t Value2 = 0;
    int32_t Value1 = 0;
    std::string Name;
};

class TKvsForm : public QWidget
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.corvix.KVS")

  public:
    // Reads the module descriptions from modulesPath and joins the bus.
    TKvsForm(const std::string &modulesPath, QDBusConnection bus, QWidget *parent = nullptr);
    ~TKvsForm() override;

    // Tells the control program that this window goes away; also called when the program ends
    // without closing its windows. Nothing is sent twice.
    void announceLeaving();

    bool isConnected() const { return !m_link.Peer.empty(); }
    QString peerName() const { return QString::fromStdString(m_link.Peer); }
    QString ownName() const { return QString::fromStdString(m_link.Own); }
    int32_t peerHandle() const { return m_peerHandle; }
    const std::map<int, TKvsModule> &modules() const { return m_modules; }
    const kvs::KvsModuleDescriptions &descriptions() const { return m_descriptions; }

    // Handlers, reachable for tests.
    void ConnectTimerTimer();
    void InitializeButtonClick();
    void SetAllButtonClick();
    void ShutdownButtonClick();
    void FilamentGroupClick(int item);
    void SetButtonClick(int moduleCode);
    // One message from the bus: its sender, whether it was posted to this window, its words.
    void WndProc(const QString &sender, bool posted, uint32_t wParam, int32_t lParam);

  public Q_SLOTS:
    // A message posted to this window.
    Q_SCRIPTABLE void KVS_RemoteControlMessage1(uint wParam, int lParam, const QDBusMessage &message);

  protected:
    void closeEvent(QCloseEvent *event) override;

  private Q_SLOTS:
    void broadcastReceived(uint wParam, int lParam, const QDBusMessage &message);

  private:
    void buildControls();
    void connectTo(const QString &peer, int32_t handle);
    void disconnectFromPeer();
    void post(uint16_t command, int32_t parameter);
    void moduleUpdate(int code, uint16_t action, int32_t parameter);
    void rebuildRows();
    void setButtonsEnabled(bool on);
    void updateChangeLabel();
    QString shown(int32_t thousandths) const;

    QDBusConnection m_bus;
    bool m_registered = false;
    kvs::KvsModuleDescriptions m_descriptions;
    std::map<int, TKvsModule> m_modules;
    kvs::Link m_link;
    int32_t m_peerHandle = 0;
    QDBusServiceWatcher *m_peerWatcher = nullptr;
    bool m_leftAnnounced = false;

    int32_t m_acquireStatus = 0;
    int32_t m_initializeStatus = 0;
    int32_t m_shutdownStatus = 0;
    bool m_ionModeChangePossible = false;
    bool m_ionModeChangeAllowed = false;
    int32_t m_activeFilament = -1;
    size_t m_rowsBuiltFor = 0;

  public:
    QGroupBox *StatusGroupBox = nullptr;
    QLabel *ConnectedLabel = nullptr, *InitializedLabel = nullptr, *ShutdownLabel = nullptr,
           *IonModeLabel = nullptr, *ChangeIonModeLabel = nullptr;
    QGroupBox *FilamentGroup = nullptr;
    QButtonGroup *FilamentButtons = nullptr;
    QPushButton *InitializeButton = nullptr, *SetAllButton = nullptr, *ShutdownButton = nullptr;
    QWidget *GuiPanel = nullptr;
    QTimer *ConnectTimer = nullptr;
};

} // namespace corvix
