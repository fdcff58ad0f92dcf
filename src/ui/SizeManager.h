// Remembers window, splitter and tree-column sizes in the store under names the forms choose, so they are
// saved with the state file; every widget registered under one name shares one set of sizes. It only applies
// and records geometry: it never creates, shows or deletes the widgets it follows.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QSplitter;
class Type;
class QTreeWidget;
class ResizableWindow;

class SizeManager : public QObject
{
    Q_OBJECT
public:
    // The types the per-column and per-pane loops use, handed out where they are declared.
    struct SizerTypes
    {
        Type* size;
        Type* column;
        Type* columnNumber;
        Type* index;
        Type* indexNumber;
    };

    // Declares the geometry types (saved through `dataSaver` when one exists) and publishes `sizeManager`.
    explicit SizeManager(QObject* ip_parent = nullptr);
    ~SizeManager() override;

    void RegisterResizableWindow(const QString& i_name, ResizableWindow* ip_window);
    // A new name records `i_defaultSizes` (the splitter's own sizes when empty) without applying them.
    void RegisterSplitter(const QString& i_name, QSplitter* ip_splitter,
                          QList<int> i_defaultSizes = QList<int>());
    void RegisterTreeWidget(const QString& i_name, QTreeWidget* ip_tree);

public slots:
    void OnWindowMoved(int i_x, int i_y);
    void OnWindowResized(int i_width, int i_height);
    void OnSplitterMoved(int i_position, int i_index);
    void OnTreeColumnResizedMoved(int i_index, int i_newSize, int i_oldSize);
    void OnSplitterDestroyed(QObject* ip_splitter);
    void OnTreeDestroyed(QObject* ip_tree);

private:
    void StoreWindowPair(const char* i_firstType, int i_first, const char* i_secondType, int i_second);

    bool m_propagating = false;
    SizerTypes m_types{};
};

extern SizeManager* sizeManager;
