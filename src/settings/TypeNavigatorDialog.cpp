#include "settings/TypeNavigatorDialog.h"

#include "ui_TypeNavigatorDialog.h"

#include <algorithm>

namespace
{
// At most seven types to a path, six relation steps.
const int g_maxSteps = 6;

QString FromName(const std::string& i_name)
{
    return QString::fromLatin1(i_name.data(), int(i_name.size()));
}

std::string ToName(const QString& i_text)
{
    return i_text.toLatin1().toStdString();
}

// A type's relation table by name: the store keeps it in address order, which must not decide what is
// shown first.
std::vector<std::string> RelatedNames(const std::string& i_name)
{
    std::vector<std::string> l_names;
    Type* lp_type = d.HasType(i_name);
    if (!lp_type)
        return l_names;
    for (const auto& l_relation : lp_type->Relations())
        l_names.push_back(l_relation.first->Name());
    std::sort(l_names.begin(), l_names.end());
    return l_names;
}
} // namespace

TypeNavigatorDialog::TypeNavigatorDialog(QWidget* ip_parent)
    : QDialog(ip_parent), mp_ui(new Ui::TypeNavigatorDialog)
{
    mp_ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    connect(mp_ui->fromTypeBox, &QComboBox::currentTextChanged, this,
            &TypeNavigatorDialog::onFromTypeSelectionChanged);
    connect(mp_ui->toTypeBox, &QComboBox::currentTextChanged, this,
            &TypeNavigatorDialog::onToTypeSelectionChanged);
}

TypeNavigatorDialog::~TypeNavigatorDialog()
{
    m_paths.clear();
    delete mp_ui;
}

void TypeNavigatorDialog::Init()
{
    std::map<std::string, Type*> l_types;
    d.GetTypes(l_types);
    for (const auto& l_type : l_types)
        mp_ui->fromTypeBox->addItem(FromName(l_type.first));
}

void TypeNavigatorDialog::onFromTypeSelectionChanged(const QString& i_type)
{
    mp_ui->toTypeBox->clear();
    const std::string l_start = ToName(i_type);
    std::set<std::string> l_related{l_start};
    GetRelatedTypes(l_start, l_related, 1);
    l_related.erase(l_start);
    for (const std::string& l_name : l_related)
        mp_ui->toTypeBox->addItem(FromName(l_name));
}

void TypeNavigatorDialog::GetRelatedTypes(const std::string& i_name, std::set<std::string>& io_set,
                                          int i_depth)
{
    // Breadth-first: every walk of up to six steps would visit the same types, but exponentially often.
    std::set<std::string> l_visited{i_name};
    std::vector<std::string> l_frontier{i_name};
    for (int l_depth = i_depth; l_depth <= g_maxSteps && !l_frontier.empty(); ++l_depth)
    {
        std::vector<std::string> l_next;
        for (const std::string& l_name : l_frontier)
            for (const std::string& l_related : RelatedNames(l_name))
            {
                io_set.insert(l_related);
                if (l_visited.insert(l_related).second)
                    l_next.push_back(l_related);
            }
        l_frontier.swap(l_next);
    }
}

void TypeNavigatorDialog::onToTypeSelectionChanged(const QString&)
{
    const QString l_from = mp_ui->fromTypeBox->currentText();
    const QString l_to = mp_ui->toTypeBox->currentText();
    m_paths.clear();
    m_lines.clear();
    mp_ui->chartEdit->clear();
    // The end box is emptied before it is filled again: no end type, nothing to search for.
    if (l_from.isEmpty() || l_to.isEmpty())
        return;
    Path l_path;
    FindPath(ToName(l_from), ToName(l_to), l_path);
    for (const Path& l_found : m_paths)
    {
        m_lines << PathLine(l_found);
        mp_ui->chartEdit->append(m_lines.last());
    }
}

void TypeNavigatorDialog::FindPath(const std::string& i_from, const std::string& i_to, Path& io_path)
{
    // Distances from the end type, breadth-first over the (two-way) relations: they only cut branches that
    // could not end in a path, so the paths and their order are those of the plain search.
    m_stepsToEnd.clear();
    m_stepsToEnd[i_to] = 0;
    std::vector<std::string> l_frontier{i_to};
    for (int l_steps = 1; l_steps <= g_maxSteps && !l_frontier.empty(); ++l_steps)
    {
        std::vector<std::string> l_next;
        for (const std::string& l_name : l_frontier)
            for (const std::string& l_related : RelatedNames(l_name))
                if (m_stepsToEnd.emplace(l_related, l_steps).second)
                    l_next.push_back(l_related);
        l_frontier.swap(l_next);
    }
    FindPathWithin(i_from, i_to, io_path);
}

void TypeNavigatorDialog::FindPathWithin(const std::string& i_from, const std::string& i_to, Path& io_path)
{
    if (int(io_path.size()) > g_maxSteps)
        return;
    io_path.push_back(i_from);
    if (i_from == i_to)
    {
        auto l_longer = std::find_if(m_paths.begin(), m_paths.end(),
                                     [&](const Path& i_stored) { return i_stored.size() > io_path.size(); });
        m_paths.insert(l_longer, io_path);
        io_path.pop_back();
        return;
    }
    for (const std::string& l_related : RelatedNames(i_from))
    {
        if (std::find(io_path.begin(), io_path.end(), l_related) != io_path.end())
            continue;
        auto l_steps = m_stepsToEnd.find(l_related);
        // Going there makes the path one longer, and it needs at least that many more steps to the end.
        if (l_steps == m_stepsToEnd.end() || int(io_path.size()) + l_steps->second > g_maxSteps)
            continue;
        FindPathWithin(l_related, i_to, io_path);
    }
    io_path.pop_back();
}

QString TypeNavigatorDialog::PathLine(const Path& i_path)
{
    QString l_line;
    bool l_toMany = false;
    for (size_t l_index = 0; l_index < i_path.size(); ++l_index)
    {
        Type* lp_type = d.GetType(i_path[l_index]);
        if (l_index > 0)
        {
            const bool l_many = d.GetType(i_path[l_index - 1])->GetRelation(lp_type).otherEnd != 0;
            l_toMany = l_toMany || l_many;
            l_line += l_many ? QStringLiteral(" => ") : QStringLiteral(" -> ");
        }
        l_line += QStringLiteral("<b>") + FromName(i_path[l_index]).toHtmlEscaped() + QStringLiteral("</b>");
        if (lp_type->IsNull())
            l_line += QStringLiteral(" [null]");
    }
    const QString l_count = QString::number(i_path.size());
    if (l_toMany)
        return QStringLiteral("[%1] ").arg(l_count) + l_line;
    return QStringLiteral("<font color=green><b>[%1]</b></font> ").arg(l_count) + l_line;
}
