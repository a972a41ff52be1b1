#include "vtdatabase/vtdatabase.hpp"

#include <gtest/gtest.h>

TEST(VTDatabaseTables, CandleLengthSelectsTable) {
    EXPECT_EQ(vt::VTDatabase::candleTableName(3600), "candles_1h");
    EXPECT_EQ(vt::VTDatabase::candleTableName(600), std::nullopt);
}
