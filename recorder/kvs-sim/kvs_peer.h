// SPDX-License-Identifier: GPL-3.0-or-later
// The control program's side of the remote-control channel: one client window at a time, its
// modules' set and monitor values, and the status it reports.
#pragma once

#include "kvs_module_file.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <map>

class QDBusServiceWatcher;
class QTimer;

namespace kvssim {

class KvsPeer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.corvix.KVS")

  public:
    struct Options
    {
        bool Immediate = false; // echo set values at once instead of ramping
        double RampRate = 50;   // units per second
        uint32_t VersionWord = 0x1050;
    };

    KvsPeer(QDBusConnection bus, std::map<int, Module> modules, Options options, QObject *parent = nullptr);
    // Registers on the bus and starts announcing itself; false with the reason when it cannot.
    bool start(QString *error);
    // Tells the client and everybody else that the program ends, and waits until the bus has
    // taken the messages.
    void leave();

    QString uniqueName() const { return m_bus.baseService(); }

  public Q_SLOTS:
    // A message posted to this program.
    Q_SCRIPTABLE void KVS_RemoteControlMessage1(uint wParam, int lParam, const QDBusMessage &message);

  private Q_SLOTS:
    void broadcastReceived(uint wParam, int lParam, const QDBusMessage &message);

  private:
    void handle(const QString &sender, uint32_t wParam, int32_t lParam);
    void post(uint16_t command, uint16_t action, int32_t parameter);
    void broadcast(uint16_t command, uint16_t action, int32_t parameter);
    void sendState();
    void sendModule(int code, const Module &m);
    void setClient(const QString &name);
    void rampStep();

    QDBusConnection m_bus;
    std::map<int, Module> m_modules;
    Options m_options;
    QString m_client;
    QDBusServiceWatcher *m_clientWatcher = nullptr;
    QTimer *m_rampTimer = nullptr;
    QTimer *m_presenceTimer = nullptr;

    bool m_initialized = true;
    bool m_shutdown = false;
    int32_t m_ionMode = 2;
    bool m_changeAllowed = true;
    bool m_changePossible = false;
    int32_t m_filament = 0;
};

} // namespace kvssim
