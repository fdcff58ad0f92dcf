// The index against a model: a random tree of a few thousand files is scanned, and every search word's
// answer and every directory of the share list are compared with what a naive reading of the tree gives;
// then the index goes through the state file and the start-up rescan, and every answer and share list must
// come back byte for byte.
#include "FileTreeFixture.h"
#include "ShareFixture.h"
#include "ShareListAnswer.h"
#include "TestMain.h"

#include <QRandomGenerator>
#include <QSignalSpy>

#include <map>
#include <set>

namespace
{

const QStringList c_vocabulary = {"Up-Town", "night", "Blue", "moon", "Live", "café", "Über", "track",
                                  "01", "2024", "a_b", "Mix.v2", "x", "Rock & Roll", "zz9", "déjà vu",
                                  "Ω-omega", "tape", "B-side", "remaster"};
const QStringList c_extensions = {".mp3", ".MP3", ".txt", ".flac", "", ".Mp3"};

// The words of a path as a user would read the rules: runs of letters, digits and U+0080..U+00FF, then the
// runs between spaces, slashes and backslashes, all lower case.
std::set<QString> NaiveWords(const QString& i_path)
{
    const QString l_text = i_path.toLower();
    std::set<QString> l_words;
    QString l_run;
    for (const QChar l_char : l_text + QLatin1Char(' '))
    {
        const ushort l_code = l_char.unicode();
        const bool l_wordChar = (l_code >= '0' && l_code <= '9') || (l_code >= 'a' && l_code <= 'z') ||
                                (l_code >= 'A' && l_code <= 'Z') || (l_code >= 0x80 && l_code <= 0xFF);
        if (l_wordChar)
            l_run += l_char;
        else if (!l_run.isEmpty())
        {
            l_words.insert(l_run);
            l_run.clear();
        }
    }
    for (const QString& l_part : l_text.split(QRegularExpression(QStringLiteral("[ /\\\\]")), Qt::SkipEmptyParts))
        l_words.insert(l_part);
    return l_words;
}

struct ModelFile
{
    QString folder; // local path, "/" separators
    QString name;
    qint64 size = 0;
    bool listedOnly = false; // under the folder shared with the user list, not with everyone
};

} // namespace

class TestShareModel : public QObject
{
    Q_OBJECT

    FileTreeFixture* mp_tree = nullptr;
    std::vector<ModelFile> m_files;
    std::set<QString> m_folders[2]; // directories under the public and the user-list root
    std::map<QString, std::vector<size_t>> m_wordFiles; // the model's own word index

    void IndexModel()
    {
        m_wordFiles.clear();
        for (size_t l_i = 0; l_i < m_files.size(); ++l_i)
            for (const QString& l_word : NaiveWords(m_files[l_i].folder + QLatin1Char('\\') + m_files[l_i].name))
                m_wordFiles[l_word].push_back(l_i);
    }

    QString RandomName(QRandomGenerator& io_random, int i_words)
    {
        QStringList l_parts;
        // A digit glued to a word makes a rarer word: most words then match few enough files to be answered.
        for (int l_i = 0; l_i < i_words; ++l_i)
            l_parts << c_vocabulary.at(io_random.bounded(c_vocabulary.size())) +
                           (io_random.bounded(2) == 0 ? QString() : QString::number(io_random.bounded(10)));
        const QString l_joiner = io_random.bounded(3) == 0 ? QStringLiteral(" - ") : QStringLiteral(" ");
        return l_parts.join(l_joiner);
    }

    void BuildTree(const QString& i_root, bool i_listedOnly, int i_folders, QRandomGenerator& io_random)
    {
        QStringList l_folders = {i_root};
        m_folders[i_listedOnly].insert(mp_tree->Path(i_root));
        for (int l_i = 0; l_i < i_folders; ++l_i)
        {
            const QString l_parent = l_folders.at(io_random.bounded(l_folders.size()));
            const QString l_folder = l_parent + QLatin1Char('/') + RandomName(io_random, 1 + io_random.bounded(2)) +
                                     QString::number(l_i);
            l_folders << l_folder;
            m_folders[i_listedOnly].insert(mp_tree->Path(l_folder));
            QVERIFY(mp_tree->AddFolder(l_folder));
            std::set<QString> l_taken; // names differing only in case would index one of the two
            const int l_count = io_random.bounded(40);
            for (int l_j = 0; l_j < l_count; ++l_j)
            {
                const QString l_name = RandomName(io_random, 1 + io_random.bounded(3)) +
                                       (io_random.bounded(4) == 0 ? QString() : QString::number(l_j)) +
                                       c_extensions.at(io_random.bounded(c_extensions.size()));
                if (!l_taken.insert(l_name.toLower()).second)
                    continue;
                const qint64 l_size = io_random.bounded(3000);
                QVERIFY(mp_tree->AddSparseFile(l_folder + QLatin1Char('/') + l_name, l_size));
                m_files.push_back({mp_tree->Path(l_folder), l_name, l_size, i_listedOnly});
            }
        }
    }

    // What a search for one word must answer: the visible files having it, by full backslash path.
    QStringList ExpectedAnswer(const QString& i_word, bool i_seesListed) const
    {
        std::set<QString> l_paths;
        for (const size_t l_index : m_wordFiles.at(i_word))
            if (const ModelFile& l_file = m_files[l_index]; i_seesListed || !l_file.listedOnly)
                l_paths.insert(QString(l_file.folder + QLatin1Char('/') + l_file.name)
                                   .replace(QLatin1Char('/'), QLatin1Char('\\')));
        if (l_paths.empty() || l_paths.size() > Limits::searchAnswerFiles)
            return {};
        std::vector<std::string> l_sorted;
        for (const QString& l_path : l_paths)
            l_sorted.push_back(l_path.toStdString());
        std::sort(l_sorted.begin(), l_sorted.end());
        QStringList l_result;
        for (const std::string& l_path : l_sorted)
            l_result << QString::fromStdString(l_path);
        return l_result;
    }

    std::set<QString> AllWords() const
    {
        std::set<QString> l_words;
        for (const auto& l_entry : m_wordFiles)
            // A leading mark or a quote would make it another kind of search.
            if (!l_entry.first.startsWith(QLatin1Char('-')) && !l_entry.first.startsWith(QLatin1Char('*')) &&
                !l_entry.first.contains(QLatin1Char('"')))
                l_words.insert(l_entry.first);
        return l_words;
    }

    // Every answer and share list the index gives, as bytes, keyed by what was asked.
    std::map<QString, QByteArray> Answers(SharedFoldersManager& i_manager, const std::set<QString>& i_words)
    {
        std::map<QString, QByteArray> l_answers;
        for (const char* lp_user : {"plain", "listed"})
        {
            const QString l_user = QString::fromLatin1(lp_user);
            for (const QString& l_word : i_words)
            {
                std::vector<FileInfo> l_found;
                QByteArray l_bytes;
                if (i_manager.FindSearchAnswer(l_user, l_word, l_found))
                    for (const FileInfo& l_info : l_found)
                        l_bytes += QByteArray::fromStdString(l_info.m_name) + '|' +
                                   QByteArray::number(l_info.m_size) + '\n';
                l_answers[l_user + QLatin1Char(':') + l_word] = l_bytes;
            }
            l_answers[l_user + QStringLiteral(" share list")] = AnsweredShareList(i_manager, l_user);
        }
        return l_answers;
    }

private slots:
    void initTestCase() { DeclareSharingSchemaOnce(); }

    void indexMatchesTheTreeAcrossARestart()
    {
        d.RemoveAllItems();
        FileTreeFixture l_tree;
        mp_tree = &l_tree;
        m_files.clear();
        QRandomGenerator l_random(20261213);
        BuildTree(QStringLiteral("Public Share"), false, 120, l_random);
        BuildTree(QStringLiteral("friends"), true, 40, l_random);
        QVERIFY(m_files.size() > 2000);
        IndexModel();
        VisibleShareUsers();

        const QString l_stateFile = QDir::homePath() + QStringLiteral("/.Quorvane");
        const std::set<QString> l_words = AllWords();
        std::map<QString, QByteArray> l_before;
        {
            SharedFoldersManager l_manager;
            l_manager.AddSharedFolder(l_tree.Path("Public Share")) +=
                d.GetType("shared_public")->GetGlobalNullItem();
            l_manager.AddSharedFolder(l_tree.Path("friends")) += d.GetType("shared_userlist")->GetGlobalNullItem();
            QCOMPARE(d.GetType("shared_file")->ItemCount(), m_files.size());

            // Every word's answer against the model; several hundred words are answered.
            int l_answered = 0;
            for (const bool l_seesListed : {false, true})
                for (const QString& l_word : l_words)
                {
                    std::vector<FileInfo> l_found;
                    QStringList l_names;
                    if (l_manager.FindSearchAnswer(l_seesListed ? QStringLiteral("listed") : QStringLiteral("plain"),
                                                   l_word, l_found))
                        for (const FileInfo& l_info : l_found)
                            l_names << QString::fromStdString(l_info.m_name);
                    QCOMPARE(l_names, ExpectedAnswer(l_word, l_seesListed));
                    l_answered += !l_names.isEmpty();
                }
            QVERIFY(l_answered > 1000);

            // Every directory of the share list with its files' bare names and sizes.
            for (const bool l_seesListed : {false, true})
            {
                FileInfoMap l_share;
                AttributeTranslationTable l_table;
                l_manager.GetSharedFilesAsUserShare(l_seesListed ? QStringLiteral("listed") : QStringLiteral("plain"),
                                                    l_share, l_table);
                std::map<std::string, std::set<std::pair<std::string, qint64>>> l_expected;
                for (int l_side = 0; l_side <= int(l_seesListed); ++l_side)
                    for (const QString& l_folder : m_folders[l_side])
                        l_expected[QString(l_folder).replace(QLatin1Char('/'), QLatin1Char('\\')).toStdString()];
                for (const ModelFile& l_file : m_files)
                    if (l_seesListed || !l_file.listedOnly)
                        l_expected[QString(l_file.folder).replace(QLatin1Char('/'), QLatin1Char('\\')).toStdString()]
                            .insert({l_file.name.toStdString(), l_file.size});
                std::map<std::string, std::set<std::pair<std::string, qint64>>> l_indexed;
                for (const auto& l_folder : l_share)
                {
                    auto& l_names = l_indexed[l_folder.first];
                    for (const FileInfo& l_info : l_folder.second)
                        l_names.insert({l_info.m_name, l_info.m_size});
                }
                QVERIFY(l_indexed == l_expected);
            }

            l_before = Answers(l_manager, l_words);
            QVERIFY(dataSaver->Save(l_stateFile));
        }

        d.RemoveAllItems();
        VisibleShareUsers();
        SharedFoldersManager l_manager;
        dataSaver->Load(l_stateFile);
        QSignalSpy l_rescanned(&l_manager, &SharedFoldersManager::SharedFilesRescanned);
        l_manager.Init();
        l_manager.FinishScan();
        QCOMPARE(l_rescanned.at(0), QList<QVariant>({0, 0}));
        const std::map<QString, QByteArray> l_after = Answers(l_manager, l_words);
        QCOMPARE(l_after.size(), l_before.size());
        for (const auto& l_answer : l_before)
            QVERIFY2(l_after.at(l_answer.first) == l_answer.second, qPrintable(l_answer.first));
        mp_tree = nullptr;
    }

private:
    static void VisibleShareUsers()
    {
        d.GetType("user")->GetItem(Value("plain"));
        d.GetType("user")->GetItem(Value("listed")).NewItem("in_user_list");
    }
};

QUORVANE_TEST_MAIN(TestShareModel)
#include "tst_share_model.moc"
