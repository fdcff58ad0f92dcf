#include "Data.h"
#include "TestMain.h"

class TestStoreTypes : public QObject
{
    Q_OBJECT
private slots:
    void smoke()
    {
        Type* lp_global = d.NewType("global", 0, false, true);
        Type* lp_value = d.NewType("global_value", 2, false, true);
        lp_global->RelateToType(lp_value, 1, 0, false);
        ItemPtr l_key = (*lp_global)["username"];
        l_key += (*lp_value)["bob"];
        QCOMPARE(l_key["global_value"].AsString(), QString("bob"));
        l_key += (*lp_value)["alice"];
        QCOMPARE(l_key["global_value"].AsString(), QString("alice"));
        QCOMPARE(d.RemoveDisconnectedItems(), 1);
    }
};

QUORVANE_TEST_MAIN(TestStoreTypes)
#include "tst_store_types.moc"
