// The main window's context-sensitive toolbar: it shows the action set of the registered widget nearest to
// the keyboard focus and reports clicks as ActionTriggered(owner widget, action id). What an action does is
// the receivers' business; the bar never acts on a view itself, and keeps its sets, registrations, keys and
// per-widget captions and hidden marks in unsaved store types.
#pragma once

#include "store/Data.h"

#include <QPointer>
#include <QString>
#include <QToolBar>
#include <QUrl>

#include <QPushButton>
#include <QTreeWidget>

// What the status button switches: the main window installs the server session's availability here.
class AvailabilitySwitch
{
public:
    virtual ~AvailabilitySwitch() = default;
    virtual void SetAvailable(bool i_available) = 0;
};

class ActionSetToolBar : public QToolBar
{
    Q_OBJECT
public:
    // Declares the bar's store types; one bar per process.
    explicit ActionSetToolBar(QWidget* ip_parent = nullptr);
    ~ActionSetToolBar() override;

    // Starts following the focus. The session's privileges reports reach the privileges button when a
    // session object with the signal ReceivedOwnPrivilegesStatus(int) is given.
    void Init(QObject* ip_session = nullptr);

    // Appends an action to a set; the order of calls is the order of the buttons.
    void AddSetAction(const QString& i_set, const QString& i_actionId, const QString& i_caption,
                      const QString& i_icon, bool i_needsListSelection = false);
    // Registering again replaces the widget's set. Everything registered for a widget dies with it.
    void RegisterWidget(QWidget* ip_widget, const QString& i_set);
    // Forgets the widget before it dies, with everything registered for it; nothing if it is not registered.
    void UnregisterWidget(QWidget* ip_widget);

    // The following four ignore a widget that is not registered (and the last two an id no set declared).
    // A widget holds one value (or column) per key: a later call for the same key replaces the earlier one.
    void AddWidgetKey(QWidget* ip_widget, const QString& i_key, const QString& i_value);
    void AddWidgetColumnKey(QWidget* ip_widget, const QString& i_key, int i_column);
    void SetWidgetActionText(QWidget* ip_widget, const QString& i_actionId, const QString& i_caption);
    void SetWidgetActionHidden(QWidget* ip_widget, const QString& i_actionId, bool i_hidden);

    // The value a key was last resolved to, by a focus change or a click; empty when never resolved.
    QString GetKey(const QString& i_key) const;

    void ChangeSet(QWidget* ip_widget, const QString& i_set);
    void Clear();
    void ClearAndDeleteActions();
    void AddSupportQuorvaneButton();
    // Not owned; null (the default) makes the status button change the stored status itself.
    void SetAvailabilitySwitch(AvailabilitySwitch* ip_switch) { mp_availabilitySwitch = ip_switch; }

    QString CurrentSet() const { return m_currentSet; }
    QWidget* OwnerWidget() const { return mp_ownerWidget; }
    QPushButton* StatusButton() const { return mp_statusButton; }
    QPushButton* PrivilegesButton() const { return mp_privilegesButton; }

signals:
    void ActionTriggered(QWidget* ip_widget, QString i_action);

public slots:
    void OnApplicationFocusChanged(QWidget* ip_oldWidget, QWidget* ip_widget);
    void OnActionTriggered(bool i_checked);
    void OnWidgetDestroyed(QObject* ip_widget);
    void OnReceivedOwnPrivilegesStatus(int i_seconds);
    void OnStatusButtonClicked();
    void OnSupportQuorvaneButtonClicked();

private:
    static ItemPtr Registration(const QWidget* ip_widget);
    static ItemPtr CaptionOverride(const ItemPtr& i_registration, const ItemPtr& i_id);
    static ItemPtr HiddenMark(const ItemPtr& i_registration, const ItemPtr& i_id);
    // Removes the registration with its keys, captions and marks.
    static void Withdraw(const ItemPtr& i_registration);
    // Removes the registration's pairs (of the pair type) that hold the key.
    static void RemovePairsWithKey(const ItemPtr& i_registration, const char* ip_pairType,
                                   const QString& i_key);
    // The bar actions on display whose action has the id.
    QList<QAction*> ShownActions(const ItemPtr& i_id) const;
    void LayOutStatusButton();
    static QString PrivilegesCaption(int i_seconds);
    // The operator's privileges page for the stored user name.
    static QUrl PrivilegesPageUrl();

    QString m_currentSet;
    AvailabilitySwitch* mp_availabilitySwitch = nullptr;
    // Widgets that can die are held guarded, so a widget later created at the same address is never taken
    // for the one that owned the bar or held the selection.
    QPointer<QTreeWidget> mp_selectionTree;
    QPointer<QWidget> mp_ownerWidget;
    // The owner's address only to recognise its destruction, when the guarded pointer is already cleared.
    const void* mp_ownerAddress = nullptr;
    quint64 m_orderCounter = 0;
    bool m_focusGuard = false;
    QPointer<QPushButton> mp_privilegesButton;
    QPointer<QPushButton> mp_statusButton;
    bool m_initialised = false;
};

extern ActionSetToolBar* actionBar;
