#include "chat/ChatViewBound.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextObject>
#include <QTextOption>

#include <algorithm>

namespace
{

// Above this share of unknown paragraphs, one export of the whole document is cheaper than copying each of
// them into the scratch document.
bool FewEnough(int i_unknown, int i_blocks)
{
    return i_unknown <= 4 || i_unknown * 4 <= i_blocks;
}

} // namespace

bool ChatViewBound::Settings::operator==(const Settings& i_other) const
{
    return font == i_other.font && title == i_other.title && rootFrame == i_other.rootFrame &&
           margin == i_other.margin && direction == i_other.direction;
}

ChatViewBound* ChatViewBound::Existing(QTextDocument* ip_document)
{
    return ip_document ? ip_document->findChild<ChatViewBound*>(QString(), Qt::FindDirectChildrenOnly)
                       : nullptr;
}

ChatViewBound* ChatViewBound::For(QTextDocument* ip_document)
{
    if (!ip_document)
        return nullptr;
    if (ChatViewBound* lp_bound = Existing(ip_document))
        return lp_bound;
    return new ChatViewBound(ip_document);
}

ChatViewBound::ChatViewBound(QTextDocument* ip_document) : QObject(ip_document), mp_document(ip_document)
{
    m_scratch.setUndoRedoEnabled(false);
    connect(ip_document, &QTextDocument::contentsChange, this,
            [this](int i_position, int, int) { OnContentsChange(i_position); });
}

ChatViewBound::Settings ChatViewBound::Read(const QTextDocument* ip_document)
{
    Settings l_settings;
    // The exporter compares every character format with this one, built the same way.
    l_settings.font.setFont(ip_document->defaultFont());
    l_settings.title = ip_document->metaInformation(QTextDocument::DocumentTitle);
    l_settings.rootFrame = ip_document->rootFrame()->frameFormat();
    l_settings.margin = ip_document->documentMargin();
    l_settings.direction = ip_document->defaultTextOption().textDirection();
    return l_settings;
}

void ChatViewBound::OnContentsChange(int i_position)
{
    // Each edit raises the revision by one and reports itself once it ends; a larger step means an edit
    // went by unreported (signals blocked) and may have touched any paragraph.
    const int l_revision = mp_document->revision();
    const bool l_followsKnown = l_revision == m_revision || l_revision == m_revision + 1;
    // A change leaves the paragraphs before the one it starts in untouched, and (with no lists or frames)
    // their export with them. An append reports the end of the former last paragraph, whose closing
    // separator it replaces, so that paragraph is measured again.
    const QTextBlock l_block = mp_document->findBlock(i_position);
    const int l_first = l_block.isValid() && l_followsKnown ? l_block.blockNumber() : 0;
    if (l_first <= 0)
    {
        Forget();
        if (m_mismatch)
        {
            m_mismatch = false;
            m_calibrated = false;
        }
    }
    else
    {
        while (!m_blockEnds.empty() && m_blockEnds.back() > l_first)
        {
            m_blockEnds.pop_back();
            m_totals.pop_back();
        }
    }
    m_revision = l_revision;
}

void ChatViewBound::Forget()
{
    m_blockEnds.clear();
    m_totals.clear();
}

void ChatViewBound::CopySettings(QTextDocument* ip_copy) const
{
    ip_copy->setDefaultFont(mp_document->defaultFont());
    ip_copy->setDefaultTextOption(mp_document->defaultTextOption());
    ip_copy->setDocumentMargin(mp_document->documentMargin());
    ip_copy->setMetaInformation(QTextDocument::DocumentTitle,
                                mp_document->metaInformation(QTextDocument::DocumentTitle));
    ip_copy->rootFrame()->setFrameFormat(mp_document->rootFrame()->frameFormat());
}

void ChatViewBound::PrepareScratch()
{
    CopySettings(&m_scratch);
    mp_forecast.reset();
    m_forecasts.clear();

    // Two identical empty paragraphs cost twice what one does; the rest is the frame of the export.
    QTextCursor l_cursor(&m_scratch);
    l_cursor.select(QTextCursor::Document);
    l_cursor.removeSelectedText();
    l_cursor.setBlockFormat(QTextBlockFormat());
    l_cursor.setBlockCharFormat(QTextCharFormat());
    const qint64 l_one = m_scratch.toHtml().size();
    l_cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    const qint64 l_two = m_scratch.toHtml().size();
    m_frame = 2 * l_one - l_two;
    m_oneEmpty = l_one;
    m_lastMeasured = Paragraph();
}

bool ChatViewBound::OnlyParagraphs(const QTextDocument* ip_document)
{
    // A list item's export depends on its place in the list, and a table or frame wraps its paragraphs in
    // markup of its own.
    const QTextFrame* lp_root = ip_document->rootFrame();
    if (!lp_root->childFrames().isEmpty())
        return false;
    for (const QObject* lp_child : ip_document->children())
    {
        const QTextObject* lp_object = qobject_cast<const QTextObject*>(lp_child);
        if (lp_object && lp_object != lp_root)
            return false;
    }
    return true;
}

bool ChatViewBound::ParagraphsIndependent() const
{
    // With lists, tables or frames the whole document is exported.
    if (!OnlyParagraphs(mp_document))
        return false;
    // A paragraph's user state is written into its export and changes without any notice.
    for (QTextBlock l_block = mp_document->begin(); l_block.isValid(); l_block = l_block.next())
        if (l_block.userState() != -1)
            return false;
    return true;
}

qint64 ChatViewBound::Export(QString& o_export) const
{
    ++m_wholeExports;
    o_export = mp_document->toHtml();
    return o_export.size();
}

ChatViewBound::Paragraph ChatViewBound::Read(const QTextBlock& i_block)
{
    Paragraph l_paragraph;
    l_paragraph.format = i_block.blockFormat();
    l_paragraph.charFormat = i_block.charFormat();
    for (auto l_it = i_block.begin(); !l_it.atEnd(); ++l_it)
        l_paragraph.runs.push_back({l_it.fragment().text(), l_it.fragment().charFormat()});
    return l_paragraph;
}

bool ChatViewBound::Paragraph::operator==(const Paragraph& i_other) const
{
    return format == i_other.format && charFormat == i_other.charFormat && runs == i_other.runs;
}

qint64 ChatViewBound::MeasureBlock(const QTextBlock& i_block)
{
    if (i_block.textList())
        return -1;
    Paragraph l_paragraph = Read(i_block);
    // An append replaces the closing separator of the former last paragraph, so that paragraph is measured
    // again on the next line; it is nearly always unchanged.
    if (m_lastMeasured.size >= 0 && l_paragraph == m_lastMeasured)
        return m_lastMeasured.size;
    for (auto l_it = m_forecasts.begin(); l_it != m_forecasts.end(); ++l_it)
    {
        if (!(*l_it == l_paragraph))
            continue;
        m_lastMeasured = std::move(*l_it);
        m_forecasts.erase(m_forecasts.begin(), l_it + 1);
        return m_lastMeasured.size;
    }
    if (l_paragraph.format.objectIndex() != -1 || l_paragraph.charFormat.objectIndex() != -1)
        return -1;
    QTextCursor l_cursor(&m_scratch);
    l_cursor.select(QTextCursor::Document);
    l_cursor.removeSelectedText();
    l_cursor.setBlockFormat(l_paragraph.format);
    l_cursor.setBlockCharFormat(l_paragraph.charFormat);
    for (const Run& l_run : l_paragraph.runs)
    {
        if (l_run.format.objectIndex() != -1)
            return -1;
        l_cursor.insertText(l_run.text, l_run.format);
    }
    // The copy must hold exactly what the exporter reads of the paragraph: text that would split into
    // paragraphs here, or runs that merge, make it differ, and then the paragraph is not measured.
    if (m_scratch.blockCount() != 1 || !(Read(m_scratch.begin()) == l_paragraph))
        return -1;
    l_paragraph.size = m_scratch.toHtml().size() - m_frame;
    m_lastMeasured = std::move(l_paragraph);
    return m_lastMeasured.size;
}

qint64 ChatViewBound::MeasureAppend(const QString& i_markup, const QTextBlockFormat& i_blockFormat,
                                    const QTextCharFormat& i_charFormat)
{
    if (!m_calibrated || m_mismatch || !(Read(mp_document) == m_settings) ||
        i_blockFormat.objectIndex() != -1 || i_charFormat.objectIndex() != -1)
        return -1;
    ++m_forecastCount;
    if (!mp_forecast)
    {
        mp_forecast = std::make_unique<QTextDocument>();
        mp_forecast->setUndoRedoEnabled(false);
        CopySettings(mp_forecast.get());
    }
    // The line goes in as the view's append puts it in: a new paragraph after the last, opened with the
    // view cursor's formats. The empty paragraph before it is the one the export with one empty paragraph
    // holds.
    QTextCursor l_cursor(mp_forecast.get());
    l_cursor.select(QTextCursor::Document);
    l_cursor.removeSelectedText();
    l_cursor.setBlockFormat(QTextBlockFormat());
    l_cursor.setBlockCharFormat(QTextCharFormat());
    l_cursor.insertBlock(i_blockFormat, i_charFormat);
    if (Qt::mightBeRichText(i_markup))
        l_cursor.insertHtml(i_markup);
    else
        l_cursor.insertText(i_markup);
    // What the importer made of the markup may stay in the copy once removed: the next line gets a new one.
    if (!OnlyParagraphs(mp_forecast.get()))
    {
        mp_forecast.reset();
        return -1;
    }
    const qint64 l_size = mp_forecast->toHtml().size() - m_oneEmpty;
    // A paragraph measured alone is known again by its content; the share of each of several is not.
    if (mp_forecast->blockCount() == 2 && !mp_forecast->lastBlock().textList())
    {
        Paragraph l_paragraph = Read(mp_forecast->lastBlock());
        l_paragraph.size = l_size;
        m_forecasts.push_back(std::move(l_paragraph));
    }
    return l_size;
}

void ChatViewBound::Push(int i_blockEnd, qint64 i_total)
{
    m_blockEnds.push_back(i_blockEnd);
    m_totals.push_back(i_total);
}

qint64 ChatViewBound::Calibrate(QString& o_export)
{
    // Once per set of document settings, every paragraph is measured and the sum checked against a real
    // export: if they differ, the model does not hold for this document and it is exported until replaced.
    Forget();
    const qint64 l_exported = Export(o_export);
    qint64 l_total = 0;
    int l_number = 0;
    for (QTextBlock l_block = mp_document->begin(); l_block.isValid(); l_block = l_block.next(), ++l_number)
    {
        const qint64 l_size = MeasureBlock(l_block);
        if (l_size < 0)
            break;
        l_total += l_size;
        Push(l_number + 1, l_total);
    }
    if (l_number != mp_document->blockCount() || m_frame + l_total != l_exported)
    {
        Forget();
        m_mismatch = true;
        return l_exported;
    }
    m_calibrated = true;
    return l_exported;
}

bool ChatViewBound::MeasureFrom(int i_first)
{
    qint64 l_total = m_totals.empty() ? 0 : m_totals.back();
    int l_number = i_first;
    for (QTextBlock l_block = mp_document->findBlockByNumber(i_first); l_block.isValid();
         l_block = l_block.next(), ++l_number)
    {
        const qint64 l_size = MeasureBlock(l_block);
        if (l_size < 0)
            return false;
        l_total += l_size;
        Push(l_number + 1, l_total);
    }
    return true;
}

qint64 ChatViewBound::MeasureByExport(int i_first, QString& o_export)
{
    // The unknown paragraphs get their share of one real export as a whole. The last one is measured on its
    // own as well: the next append touches it, and that must not throw the whole share away again.
    const qint64 l_exported = Export(o_export);
    const qint64 l_known = m_totals.empty() ? 0 : m_totals.back();
    const int l_blocks = mp_document->blockCount();
    const qint64 l_last = l_blocks - 1 > i_first ? MeasureBlock(mp_document->lastBlock()) : -1;
    const qint64 l_rest = l_exported - m_frame - l_known - qMax<qint64>(l_last, 0);
    if (l_rest < 0)
    {
        Forget();
        m_mismatch = true;
        return l_exported;
    }
    if (l_last >= 0)
    {
        Push(l_blocks - 1, l_known + l_rest);
        Push(l_blocks, l_known + l_rest + l_last);
    }
    else
        Push(l_blocks, l_known + l_rest);
    return l_exported;
}

qint64 ChatViewBound::ExportLength(QString& o_export)
{
    o_export.clear();
    const Settings l_settings = Read(mp_document);
    if (!m_settingsRead || !(l_settings == m_settings))
    {
        m_settings = l_settings;
        m_settingsRead = true;
        PrepareScratch();
        Forget();
        m_calibrated = false;
        m_mismatch = false;
    }
    // A different revision means the document changed with its signals blocked: nothing known is trusted.
    if (mp_document->revision() != m_revision)
        Forget();
    m_revision = mp_document->revision();

    if (m_mismatch || !ParagraphsIndependent())
    {
        Forget();
        return Export(o_export);
    }
    if (!m_calibrated)
        return Calibrate(o_export);
    const int l_first = m_blockEnds.empty() ? 0 : m_blockEnds.back();
    const int l_blocks = mp_document->blockCount();
    if (l_first > l_blocks)
    {
        Forget();
        return MeasureByExport(0, o_export);
    }
    if (FewEnough(l_blocks - l_first, l_blocks) && MeasureFrom(l_first))
        return m_frame + m_totals.back();
    // MeasureFrom may have measured a few paragraphs before it met one it cannot copy; they stay known.
    return MeasureByExport(m_blockEnds.empty() ? 0 : m_blockEnds.back(), o_export);
}

qint64 ChatViewBound::LengthBefore(int i_blocks)
{
    if (!m_calibrated || m_mismatch || mp_document->revision() != m_revision)
        return -1;
    if (m_blockEnds.empty() || m_blockEnds.back() < i_blocks)
    {
        // Settings changed since the last ExportLength are not modelled here.
        if (!(Read(mp_document) == m_settings) || !MeasureFrom(m_blockEnds.empty() ? 0 : m_blockEnds.back()))
            return -1;
    }
    const auto l_end = std::lower_bound(m_blockEnds.begin(), m_blockEnds.end(), i_blocks);
    if (l_end == m_blockEnds.end() || *l_end != i_blocks)
        return -1;
    return m_frame + m_totals[size_t(l_end - m_blockEnds.begin())];
}

void ChatViewBound::Confirm(qint64 i_exported, qint64 i_answered)
{
    if (i_exported == i_answered)
        return;
    Forget();
    m_mismatch = true;
}
