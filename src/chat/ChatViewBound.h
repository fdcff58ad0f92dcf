// The running length of a chat view's HTML export, so that a busy room does not export its whole view for
// every line just to learn that it is still under its bound, and the lines a step's deadline kept out of the
// view. The answer must always equal the length of a fresh QTextDocument::toHtml(): whatever it cannot
// account for (a change it was not told about, content whose export depends on other paragraphs) makes it
// export the whole document instead of guessing.
#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextFrameFormat>

#include <memory>
#include <vector>

class QTextBlock;

class ChatViewBound : public QObject
{
    Q_OBJECT

public:
    // The document's one tracker, created on first use as a child of the document, so it lives exactly as
    // long as the content it describes.
    static ChatViewBound* For(QTextDocument* ip_document);
    // The document's tracker when it has one, or null.
    static ChatViewBound* Existing(QTextDocument* ip_document);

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
    // What appending `i_markup` as a new last paragraph opened with these formats (the view's append) would
    // add to the export, measured on a copy of the document's settings without touching the document; -1
    // when this document is not modelled or the markup makes more than plain paragraphs. Meant right after
    // an ExportLength. The paragraph is kept until ForgetForecasts, so that measuring it once it is in the
    // document costs a comparison instead of a second copy.
    qint64 MeasureAppend(const QString& i_markup, const QTextBlockFormat& i_blockFormat,
                         const QTextCharFormat& i_charFormat);
    void ForgetForecasts() { m_forecasts.clear(); }
    // How many lines MeasureAppend has measured ahead: each costs an import of the line besides the view's.
    int Forecasts() const { return m_forecastCount; }
    // How many times this tracker exported the whole document: lines under the bound should not need it.
    int WholeExports() const { return m_wholeExports; }

    // Lines a step's deadline stopped a bounded append before, with the limits they go in under: they go in
    // first, in order, before any line that comes after them.
    struct Waiting
    {
        QStringList markups;
        std::vector<bool> bounded;
        int maxHtml = 0;
        int trimHtml = 0;
    };
    Waiting& Held() { return m_held; }
    // The deadline of the step that is showing lines in the view; forever outside such a step.
    const QDeadlineTimer& StepDeadline() const { return m_stepDeadline; }
    void SetStepDeadline(const QDeadlineTimer& i_deadline) { m_stepDeadline = i_deadline; }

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
    static bool OnlyParagraphs(const QTextDocument* ip_document);
    void CopySettings(QTextDocument* ip_copy) const;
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
    // The export's length without any paragraph (header, body tag, footer), and with one empty paragraph.
    qint64 m_frame = 0;
    qint64 m_oneEmpty = 0;
    // Where MeasureAppend puts a line: made anew when a markup left objects in it.
    std::unique_ptr<QTextDocument> mp_forecast;
    // The paragraphs MeasureAppend measured, in order, each with its size.
    std::vector<Paragraph> m_forecasts;
    bool m_calibrated = false;
    // The model did not match a real export; set until the document's content is replaced.
    bool m_mismatch = false;
    // Running totals over the first paragraphs: m_blockEnds[i] paragraphs add m_totals[i] characters.
    std::vector<int> m_blockEnds;
    std::vector<qint64> m_totals;
    // The document revision the totals agree with; any other revision was a change not announced.
    int m_revision = -1;
    mutable int m_wholeExports = 0;
    int m_forecastCount = 0;
    Waiting m_held;
    QDeadlineTimer m_stepDeadline{QDeadlineTimer::Forever};
};
