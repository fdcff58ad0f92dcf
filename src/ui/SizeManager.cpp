/*
 * Keeps geometry as items in the store `d`: a window name links straight to its four values, while
 * a tree column or splitter pane is an item joining a name, a position number and a size.
 * Registering a widget applies what its name holds, or records starting values for a new name,
 * then links the widget's address to the name and connects its signals. The slots go back from the
 * sender's address to the name and write the new numbers there. Splitter and tree changes are also
 * passed to the other widgets of the name. The constructor declares the types, so it must run
 * before any registration.
 */
#include "ui/SizeManager.h"

#include "store/Data.h"
#include "store/DataSaver.h"
#include "store/TypeHandles.h"
#include "ui/ColumnWidths.h"
#include "ui/ResizableWindow.h"

#include <QHeaderView>
#include <QSplitter>
#include <QTreeWidget>

#include <algorithm>
#include <list>

SizeManager* sizeManager = nullptr;

namespace
{
// Pairs each field of `SizerTypes` with the name of its type. The names must match the `NewType`
// calls in the constructor, which run before the table is used.
const TypeHandle<SizeManager::SizerTypes> c_sizerTypeNames[] = {
    {&SizeManager::SizerTypes::size, "sizer_size"},
    {&SizeManager::SizerTypes::column, "sizer_tree_column"},
    {&SizeManager::SizerTypes::columnNumber, "sizer_tree_column_number"},
    {&SizeManager::SizerTypes::index, "sizer_splitter_index"},
    {&SizeManager::SizerTypes::indexNumber, "sizer_splitter_index_number"},
};

// Hands `i_holder` the value item of `i_sizeType` for the new number and drops the old one when nothing
// else holds it. Value items are shared by every column, pane or window of the same size.
void ReplaceValue(const ItemPtr& i_holder, Type* ip_sizeType, int i_size)
{
    // Null for a part that `GetPart` has just created, since such a part has no size yet.
    ItemPtr l_old = PartnerOf(i_holder, ip_sizeType);
    ItemPtr l_new = ip_sizeType->GetItem(Value(i_size));
    // An unchanged number gives the same shared item, so there is nothing to link and nothing to
    // drop.
    if (l_old == l_new)
        return;
    // The new value is linked before the old one is tested: until then the holder's own link would
    // still count as a connection, and the old item would never be dropped.
    i_holder += l_new;
    if (l_old.IsNotNull() && l_old.IsDisconnectedFromAll())
        l_old.Remove();
}

// The part (a tree column or a splitter pane) of a name at one position, created when missing.
ItemPtr GetPart(const ItemPtr& i_name, Type* ip_partType, Type* ip_numberType, int i_number)
{
    // A part is identified by its name and number together: section 2 of one tree name and section
    // 2 of another share the number item but are different parts.
    ItemPtr l_number = ip_numberType->GetItem(Value(i_number));
    ItemPtr l_part = d.GetItem(i_name, l_number, ip_partType);
    if (l_part.IsNull())
    {
        // Both links are needed for the lookup above to find this part next time. The size is left
        // to the caller.
        l_part = ip_partType->NewItem();
        l_part += i_name;
        l_part += l_number;
    }
    return l_part;
}

// Sections that take part in the memory: the last one is left out when the header stretches it, since its
// width is whatever the tree has left over.
int RememberedSections(QHeaderView* ip_header)
{
    // With 4 sections and a stretched last one the result is 3, so sections 0 to 2 are remembered.
    // An empty header gives 0, not -1.
    const int l_count = ip_header->count();
    return ip_header->stretchLastSection() && l_count > 0 ? l_count - 1 : l_count;
}
} // namespace

SizeManager::SizeManager(QObject* ip_parent) : QObject(ip_parent)
{
    Type* lp_window = d.NewType("sizer_window", 0, false, true);
    Type* lp_windowWidget = d.NewType("sizer_window_widget", 0, false, true);
    Type* lp_x = d.NewType("sizer_x", 2, false, true);
    Type* lp_y = d.NewType("sizer_y", 2, false, true);
    Type* lp_width = d.NewType("sizer_width", 2, false, true);
    Type* lp_height = d.NewType("sizer_height", 2, false, true);
    Type* lp_size = d.NewType("sizer_size", 2, false, true);
    Type* lp_tree = d.NewType("sizer_tree", 0, false, true);
    Type* lp_treeWidget = d.NewType("sizer_tree_widget", 0, false, true);
    Type* lp_columnNumber = d.NewType("sizer_tree_column_number", 2, false, true);
    Type* lp_column = d.NewType("sizer_tree_column", 1, true, true);
    Type* lp_splitter = d.NewType("sizer_splitter", 0, false, true);
    Type* lp_splitterWidget = d.NewType("sizer_splitter_widget", 0, false, true);
    Type* lp_indexNumber = d.NewType("sizer_splitter_index_number", 2, false, true);
    Type* lp_index = d.NewType("sizer_splitter_index", 1, true, true);

    // A window carries its position and size directly. Columns and panes need an item of their
    // own, because one tree or splitter name has several sizes and each must stay tied to its
    // number.
    lp_window->RelateToType(lp_windowWidget, 0, 0, false);
    lp_window->RelateToType(lp_x, 1, 0, false);
    lp_window->RelateToType(lp_y, 1, 0, false);
    lp_window->RelateToType(lp_width, 1, 0, false);
    lp_window->RelateToType(lp_height, 1, 0, false);
    lp_tree->RelateToType(lp_treeWidget, 0, 1, false);
    lp_column->RelateToType(lp_tree, 1, 0, false);
    lp_column->RelateToType(lp_columnNumber, 1, 0, false);
    lp_column->RelateToType(lp_size, 1, 0, false);
    lp_splitter->RelateToType(lp_splitterWidget, 0, 1, false);
    lp_index->RelateToType(lp_splitter, 1, 0, false);
    lp_index->RelateToType(lp_indexNumber, 1, 0, false);
    lp_index->RelateToType(lp_size, 1, 0, false);
    HandOutTypes(m_types, c_sizerTypeNames);

    // The widget types stay out: an address means nothing in another run.
    if (dataSaver)
    {
        for (const char* l_name :
             {"sizer_window", "sizer_tree", "sizer_tree_column_number", "sizer_tree_column", "sizer_splitter",
              "sizer_splitter_index_number", "sizer_splitter_index", "sizer_x", "sizer_y", "sizer_width",
              "sizer_height", "sizer_size"})
            dataSaver->AddSavedType(l_name);
    }

    // Published last, when the types and their relations are in place for whoever registers
    // through the pointer.
    sizeManager = this;
}

SizeManager::~SizeManager()
{
    // The pointer is cleared only while it still names this object, so destroying an older manager
    // leaves a newer one published.
    if (sizeManager == this)
        sizeManager = nullptr;
}

// A name already in the store wins over the window's present geometry; for a new name that
// geometry becomes the first stored value.
void SizeManager::RegisterResizableWindow(const QString& i_name, ResizableWindow* ip_window)
{
    if (!ip_window)
        return;
    // `HasItem` only looks, which tells a known name from a new one. `GetItem` here would create
    // the name and the two cases could not be told apart.
    ItemPtr l_window = d.GetType("sizer_window")->HasItem(Value(i_name));
    if (l_window.IsNotNull())
    {
        // Position first, then size: a window moved onto a smaller screen area is resized from its new place.
        ip_window->SetPosition(l_window["sizer_x"].AsInt(), l_window["sizer_y"].AsInt());
        ip_window->SetSize(l_window["sizer_width"].AsInt(), l_window["sizer_height"].AsInt());
    }
    else
    {
        l_window = d.GetType("sizer_window")->GetItem(Value(i_name));
        l_window += d.GetType("sizer_x")->GetItem(Value(ip_window->GetX()));
        l_window += d.GetType("sizer_y")->GetItem(Value(ip_window->GetY()));
        l_window += d.GetType("sizer_width")->GetItem(Value(ip_window->GetWidth()));
        l_window += d.GetType("sizer_height")->GetItem(Value(ip_window->GetHeight()));
    }
    // This link is how `StoreWindowPair` gets from the signal's sender back to the name; without
    // it later moves and resizes would be ignored.
    l_window += d.GetType("sizer_window_widget")->GetItem(Value(ip_window));

    // Only now: the restore above must not be written back as if the user had moved the window.
    connect(ip_window, &ResizableWindow::WindowMoved, this, &SizeManager::OnWindowMoved,
            Qt::UniqueConnection);
    connect(ip_window, &ResizableWindow::WindowResized, this, &SizeManager::OnWindowResized,
            Qt::UniqueConnection);
}

void SizeManager::RegisterSplitter(const QString& i_name, QSplitter* ip_splitter, QList<int> i_defaultSizes)
{
    if (!ip_splitter)
        return;
    ItemPtr l_name = d.GetType("sizer_splitter")->HasItem(Value(i_name));
    if (l_name.IsNotNull())
    {
        // `setSizes` assigns by position, so the panes are put in the order of their numbers
        // first. A pane with no number has no place in that order and is skipped.
        QList<int> l_sizes;
        for (const ItemPtr& l_pane :
             l_name.GetItems("sizer_splitter_index").SortNumericBy("sizer_splitter_index_number", true))
        {
            if (l_pane.IsConnected(m_types.indexNumber))
                l_sizes.append(PartnerOf(l_pane, m_types.size).AsInt());
        }
        ip_splitter->setSizes(l_sizes);
    }
    else
    {
        l_name = d.GetType("sizer_splitter")->GetItem(Value(i_name));
        // Defaults of 200 and 600 create pane 0 with size 200 and pane 1 with size 600.
        const QList<int> l_sizes = i_defaultSizes.isEmpty() ? ip_splitter->sizes() : i_defaultSizes;
        for (int l_index = 0; l_index < l_sizes.size(); ++l_index)
        {
            ItemPtr l_pane = m_types.index->NewItem();
            l_pane += l_name;
            l_pane += m_types.indexNumber->GetItem(Value(l_index));
            l_pane += m_types.size->GetItem(Value(l_sizes[l_index]));
        }
    }
    l_name += d.GetType("sizer_splitter_widget")->GetItem(Value(ip_splitter));

    // Unique connections let the same splitter be registered again without the slots running twice
    // for one signal.
    connect(ip_splitter, &QSplitter::splitterMoved, this, &SizeManager::OnSplitterMoved,
            Qt::UniqueConnection);
    connect(ip_splitter, &QObject::destroyed, this, &SizeManager::OnSplitterDestroyed, Qt::UniqueConnection);
}

void SizeManager::RegisterTreeWidget(const QString& i_name, QTreeWidget* ip_tree)
{
    if (!ip_tree)
        return;
    QHeaderView* lp_header = ip_tree->header();
    ItemPtr l_name = d.GetType("sizer_tree")->HasItem(Value(i_name));
    if (l_name.IsNotNull())
    {
        // Counted on this tree's own header: with 3 columns and the last one stretched it is 2, so
        // a stored section 2 is passed over below.
        const int l_remembered = RememberedSections(lp_header);
        for (const ItemPtr& l_column :
             l_name.GetItems("sizer_tree_column").SortNumericBy("sizer_tree_column_number", true))
        {
            ItemPtr l_number = PartnerOf(l_column, m_types.columnNumber);
            if (l_number.IsNull())
                continue;
            // Another tree of the name may not stretch the section this one stretches: leave it alone here.
            const int l_section = l_number.AsInt();
            if (l_section < 0 || l_section >= l_remembered)
                continue;
            // A width saved before the column was sized from the font (an earlier version's default among
            // them) would cut the figures it shows: it is widened to what they need, and remembered so.
            const int l_saved = PartnerOf(l_column, m_types.size).AsInt();
            // A saved 40 with a need of 65 gives 65, which is stored and applied. A saved 120
            // stays 120 and the store is not touched.
            const int l_width = std::max(l_saved, ColumnTextNeed(ip_tree, l_section));
            if (l_width != l_saved)
                ReplaceValue(l_column, m_types.size, l_width);
            lp_header->resizeSection(l_section, l_width);
        }
    }
    else
    {
        l_name = d.GetType("sizer_tree")->GetItem(Value(i_name));
        const int l_remembered = RememberedSections(lp_header);
        for (int l_section = 0; l_section < l_remembered; ++l_section)
        {
            ItemPtr l_column = m_types.column->NewItem();
            l_column += l_name;
            l_column += m_types.columnNumber->GetItem(Value(l_section));
            l_column += m_types.size->GetItem(Value(lp_header->sectionSize(l_section)));
        }
    }
    // Links and connections come after the widths are applied, so the `resizeSection` calls above
    // do not come back through the slot as changes by the user.
    l_name += d.GetType("sizer_tree_widget")->GetItem(Value(ip_tree));

    connect(lp_header, &QHeaderView::sectionResized, this, &SizeManager::OnTreeColumnResizedMoved,
            Qt::UniqueConnection);
    connect(ip_tree, &QObject::destroyed, this, &SizeManager::OnTreeDestroyed, Qt::UniqueConnection);
}

// Serves both window slots. It relies on `sender()`, which names the emitting window only while a
// slot runs for its signal; called in any other way it finds no window and stores nothing.
void SizeManager::StoreWindowPair(const char* i_firstType, int i_first, const char* i_secondType,
                                  int i_second)
{
    ResizableWindow* lp_window = qobject_cast<ResizableWindow*>(sender());
    if (!lp_window)
        return;
    ItemPtr l_window = d.GetType("sizer_window_widget")->HasItem(Value(lp_window))["sizer_window"];
    if (l_window.IsNull())
        return;
    // The old values are fetched before the new ones are linked, because afterwards the same
    // lookup would no longer lead to them.
    ItemPtr l_oldFirst = l_window[i_firstType];
    ItemPtr l_oldSecond = l_window[i_secondType];
    l_window += d.GetType(i_firstType)->GetItem(Value(i_first));
    l_window += d.GetType(i_secondType)->GetItem(Value(i_second));
    // A value another window still uses, or the new value itself, is still connected and stays.
    for (const ItemPtr& l_old : {l_oldFirst, l_oldSecond})
        if (l_old.IsNotNull() && l_old.IsDisconnectedFromAll())
            l_old.Remove();
}

// Both coordinates are written even if one is unchanged: going from 100, 50 to 120, 50 links y to
// the same item again, and that item stays.
void SizeManager::OnWindowMoved(int i_x, int i_y)
{
    StoreWindowPair("sizer_x", i_x, "sizer_y", i_y);
}

void SizeManager::OnWindowResized(int i_width, int i_height)
{
    StoreWindowPair("sizer_width", i_width, "sizer_height", i_height);
}

// The signal's arguments are not used. A moved handle changes more than one pane, so all sizes are
// read from the splitter and stored.
void SizeManager::OnSplitterMoved(int, int)
{
    if (m_propagating)
        return;
    QSplitter* lp_splitter = qobject_cast<QSplitter*>(sender());
    if (!lp_splitter)
        return;
    // The address is the key given at registration. It leads to the name, and the name leads to
    // the other splitters that must follow.
    ItemPtr l_widget = d.GetType("sizer_splitter_widget")->HasItem(Value(lp_splitter));
    ItemPtr l_name = l_widget["sizer_splitter"];
    if (l_name.IsNull())
        return;
    const QList<int> l_sizes = lp_splitter->sizes();
    // A pane the store has not seen yet, such as one added since the name was recorded, gets its
    // part here.
    for (int l_index = 0; l_index < l_sizes.size(); ++l_index)
        ReplaceValue(GetPart(l_name, m_types.index, m_types.indexNumber, l_index), m_types.size,
                     l_sizes[l_index]);

    // While this is set, a slot call caused by the updates below returns at once instead of
    // storing and passing the sizes on again.
    m_propagating = true;
    for (const ItemPtr& l_other : l_name.GetItems("sizer_splitter_widget"))
        if (l_other != l_widget)
            l_other.AsPtr<QSplitter>()->setSizes(l_sizes);
    m_propagating = false;
}

void SizeManager::OnTreeColumnResizedMoved(int, int, int)
{
    if (m_propagating)
        return;
    QHeaderView* lp_header = qobject_cast<QHeaderView*>(sender());
    // The signal comes from the header, but the tree was registered, so the lookup needs the
    // header's parent.
    QTreeWidget* lp_tree = lp_header ? qobject_cast<QTreeWidget*>(lp_header->parent()) : nullptr;
    if (!lp_tree)
        return;
    ItemPtr l_widget = d.GetType("sizer_tree_widget")->HasItem(Value(lp_tree));
    ItemPtr l_name = l_widget["sizer_tree"];
    if (l_name.IsNull())
        return;

    // Set before the loop because `resizeSection` makes the other tree's header emit
    // `sectionResized`, which is connected to this same slot. Without the flag that tree would
    // store its half-updated widths and push them back.
    m_propagating = true;
    ItemSet l_others = l_name.GetItems("sizer_tree_widget");
    // The sender already has the new widths, so it is taken out and only the others are resized.
    l_others.erase(l_widget);
    const int l_remembered = RememberedSections(lp_header);
    for (int l_section = 0; l_section < l_remembered; ++l_section)
    {
        // Every remembered section is read, not just the one the signal names, so widths that
        // changed along with it are stored too.
        const int l_size = lp_header->sectionSize(l_section);
        ReplaceValue(GetPart(l_name, m_types.column, m_types.columnNumber, l_section), m_types.size, l_size);
        for (const ItemPtr& l_other : l_others)
            l_other.AsPtr<QTreeWidget>()->header()->resizeSection(l_section, l_size);
    }
    m_propagating = false;
}

// Without this removal, the next drag in another splitter of the name would call `setSizes`
// through a dead pointer.
void SizeManager::OnSplitterDestroyed(QObject* ip_splitter)
{
    // The object is half gone: only its address is used, as the key it was registered under.
    ItemPtr l_widget = d.GetType("sizer_splitter_widget")->HasItem(Value(static_cast<void*>(ip_splitter)));
    if (l_widget.IsNotNull())
        l_widget.Remove();
}

// Does for trees what `OnSplitterDestroyed` does for splitters: the column slot follows the stored
// pointers to resize each header, so a dead tree must leave the set first.
void SizeManager::OnTreeDestroyed(QObject* ip_tree)
{
    ItemPtr l_widget = d.GetType("sizer_tree_widget")->HasItem(Value(static_cast<void*>(ip_tree)));
    if (l_widget.IsNotNull())
        l_widget.Remove();
}
