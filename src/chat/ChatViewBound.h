// The running length of a chat view's HTML export, so that a busy room does not export its whole view for
// every line just to learn that it is still under its bound. The answer must always equal the length of a
// fresh QTextDocument::toHtml(): whatever it cannot account for (a change it was not told about, content
// whose export depends on other paragraphs) makes it export the whole document instead of guessing.
#pragma once

#include <QObject>
#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextFrameFormat>

#include <vector>

class QTextBlock;

class ChatViewBound : public QObject
{
    Q_OBJECT

public:
    // The document's one tracker, created on first use as a child of the document, so it lives exactly as
    // long as the content it describes.
    static ChatViewBound* For(QTextDocument* ip_document);

    // Exactly `toHtml().size()` of the document. When this call had to export the whole document anyway,
    // the export is handed back in `o_export` (otherwise it is left empty).
    qint64 ExportLength(QString& o_export);
    // The caller exported the whole document after `ExportLength` answered `i_answered`: a difference means
    // this document holds something the running total does not model, and it is exported from now on until
    // its content is replaced.
    void Confirm(qint64 i_exported, qint64 i_answered);
    // The length `toHtml().size()` would have if the document held only its first `i_blocks` paragraphs,
    // measured paragraph by paragraph from the last one known on; -1 when this document is not modelled or
    // that length is not known on its own. Meant right after an ExportLength and an append.
    qint64 LengthBefore(int i_blocks);
    // How many times this tracker exported the whole document: lines under the bound should not need it.
    int WholeExports() const { return m_wholeExports; }

private:
    // The document-wide inputs of the export: the header, the body style and how every paragraph is written
    // depend on them, and none of them is announced by a content change.
    struct Settings
    {
        QTextCharFormat font;
        QString title;
        QTextFrameFormat rootFrame;
        qreal margin = 0;
        Qt::LayoutDirection direction = Qt::LayoutDirectionAuto;

        bool operator==(const Settings& i_other) const;
    };

    // Everything the exporter reads of one paragraph besides the document settings (lists excluded).
    struct Run
    {
        QString text;
        QTextCharFormat format;

        bool operator==(const Run& i_other) const { return text == i_other.text && format == i_other.format; }
    };
    struct Paragraph
    {
        QTextBlockFormat format;
        QTextCharFormat charFormat;
        std::vector<Run> runs;
        // What the paragraph adds to the export, once measured.
        qint64 size = -1;

        bool operator==(const Paragraph& i_other) const;
    };

    explicit ChatViewBound(QTextDocument* ip_document);

    static Settings Read(const QTextDocument* ip_document);
    static Paragraph Read(const QTextBlock& i_block);
    void OnContentsChange(int i_position);
    void Forget();
    void PrepareScratch();
    // Whether every paragraph's export depends only on that paragraph and the document settings.
    bool ParagraphsIndependent() const;
    qint64 Export(QString& o_export) const;
    // What the paragraph adds to the export, or -1 when it cannot be copied faithfully.
    qint64 MeasureBlock(const QTextBlock& i_block);
    void Push(int i_blockEnd, qint64 i_total);
    qint64 Calibrate(QString& o_export);
    bool MeasureFrom(int i_first);
    qint64 MeasureByExport(int i_first, QString& o_export);

    QTextDocument* mp_document;
    // A one-paragraph copy of the document's settings: a paragraph copied here exports exactly as it does
    // in the document.
    QTextDocument m_scratch;
    Settings m_settings;
    Paragraph m_lastMeasured;
    bool m_settingsRead = false;
    // The export's length without any paragraph (header, body tag, footer).
    qint64 m_frame = 0;
    bool m_calibrated = false;
    // The model did not match a real export; set until the document's content is replaced.
    bool m_mismatch = false;
    // Running totals over the first paragraphs: m_blockEnds[i] paragraphs add m_totals[i] characters.
    std::vector<int> m_blockEnds;
    std::vector<qint64> m_totals;
    // The document revision the totals agree with; any other revision was a change not announced.
    int m_revision = -1;
    mutable int m_wholeExports = 0;
};
