// A developer's view of the store's schema: every type reachable from a chosen start type, and every path of
// relations between the start and a chosen end type, shortest first. It reads types and relations only and
// changes nothing.
#pragma once

#include "store/Data.h"

#include <QDialog>
#include <QStringList>

#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Ui
{
class TypeNavigatorDialog;
}

class TypeNavigatorDialog : public QDialog
{
    Q_OBJECT

public:
    typedef std::vector<std::string> Path;

    // Deletes itself when closed. Reads the process-wide store.
    explicit TypeNavigatorDialog(QWidget* ip_parent = nullptr);
    ~TypeNavigatorDialog() override;

    // Fills the start box with every type name; the first one is chosen at once.
    void Init();

    // Adds to the set every type that lies one to (7 - depth) relation steps from the named type; each type
    // is visited once, at its smallest distance.
    void GetRelatedTypes(const std::string& i_name, std::set<std::string>& io_set, int i_depth);
    // Adds to the found paths every path from `from` to `to` that extends the walked path, repeats no type
    // and holds at most seven types; shorter paths first, equal ones in the order of the search.
    void FindPath(const std::string& i_from, const std::string& i_to, Path& io_path);

    const std::list<Path>& Paths() const { return m_paths; }
    // The lines shown for the current pair, as given to the view.
    const QStringList& Lines() const { return m_lines; }
    // One path as its line of markup: bold names joined by " -> " (one partner) or " => " (many).
    static QString PathLine(const Path& i_path);

public slots:
    void onFromTypeSelectionChanged(const QString& i_type);
    void onToTypeSelectionChanged(const QString& i_type);

private:
    void FindPathWithin(const std::string& i_from, const std::string& i_to, Path& io_path);

    Ui::TypeNavigatorDialog* mp_ui;
    std::list<Path> m_paths;
    QStringList m_lines;
    // Relation steps from each type to the end type of the search under way; a branch that cannot reach it
    // within the bound is not walked.
    std::map<std::string, int> m_stepsToEnd;
};
