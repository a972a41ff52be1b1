#pragma once
// The parameter optimizer of the backtester: the parameter space of the chosen strategy (every
// key of its configuration section with its candidate values, and the backtester's own result,
// rank and bookkeeping columns with one value each), random parameter sets drawn from it
// without ever drawing one combination twice, the parameter sets of the current test interval
// with their results, and the files that carry the sets from interval to interval.
//
// Parameter-set file, result files and final result file: CSV, CR LF line ends, minimal
// quoting; a header row with the column titles, then one row per parameter set. Values travel as
// texts: a set holds the candidate texts as drawn or read, the result columns as "{0:5.3f}"
// texts; a run's skip counts are stored into its set as whole numbers, written as digits.
//
// The sets are held as one SetTable (settable.hpp): the columns once, each set as its cells.
// Drawing, the duplicate check, the files, filtering and ranking work on it; a run reads its set
// through a SetConfig.
//
// Column order of a file the optimizer builds: the strategy's fixed title list, the further
// parameters (in the order they were added, without "cache_enable"), then for every test
// interval t the six result columns t_equity, t_ath, t_maxdd, t_proffact, t_ulcer, t_kelly,
// then "idx", "rank_<t>" for every interval, "rank_all" and "rank_bal". A file that was read
// keeps its own header: the next file written carries the columns of the file read last.
//
// Ranking of one interval t (filterresults): rank = ((E / S)^3 · e^(1 − 5·D) · f(K))^0.2 with the
// final equity E, start balance S, maximum drawdown D and Kelly criterion K of the set's run; a
// rank that the power does not define or that is not finite is 0. Sets whose drawdown reached
// the abort limit leave the list; the others are sorted by rank (stable, best first) and cut to
// the number to keep. After the last interval (endsort) each set gets the geometric means of
// its interval ranks (rank_all) and of its final equities (rank_bal) and the sets are sorted by
// rank_all.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/random/random.hpp"
#include "vtbacktest/engine.hpp"  // ParamSet
#include "vtbacktest/settable.hpp"
#include "vtstrat_base/tradeabstractstrategy.hpp"

namespace vt {

// The strategies the backtester knows, and so the names that have a fixed title list.
inline constexpr const char* kBacktestStrategies[] = {"quadreg", "ma3", "rebal", "new"};

// The fixed title list of a strategy's files (the nine common titles, then its own); an empty
// list for any other name.
const std::vector<std::string>& strategy_titles(const std::string& strategy);

// The refusal of an empty candidate (two blanks in a row give one) or "-" in a parameter's list:
// prints "\nError in strategy parameter '<name>'" with `where` after it (such as " (section
// [ma3] of 'vtbacktest.ini')"), "Wrong value '<candidate>' from [<list>]." and "(One space too
// much?)" and ends the program (vt::ProgramExit 1). Does nothing for a list without such a
// candidate.
void refuse_wrong_candidate(const std::string& paramname, const std::vector<std::string>& paramvalues,
                            const std::string& where = "");

class Optimizer {
public:
    // `random` is the program's pseudo-random source (seeded with 42 at start-up); every draw of
    // createparamset takes from it.
    Optimizer(std::string strategy, Random& random);

    // ---- Parameter space ----
    // Adds a parameter with its candidate texts, taken unchanged. An empty candidate or "-"
    // prints
    //   "\nError in strategy parameter '<name>'", "Wrong value '<candidate>' from [<list>].",
    //   "(One space too much?)"
    // and a name added before prints "\nError in strategy parameter '<name>'" and a line that
    // says so; both end the program (vt::ProgramExit 1) with nothing of the parameter stored.
    void addparam(const std::string& paramname, const std::vector<std::string>& paramvalues);
    // Number of combinations: the product of the candidate counts, held at the largest
    // std::int64_t when it is larger.
    std::int64_t getmaxcount() const { return maxpermutations_; }
    // Draws a new set (one candidate per parameter, in the order of the parameters) as the next
    // row of `sets`, whose columns are the parameters (made so when it has none); false when
    // every combination has been drawn. Every attempt draws once per parameter; an attempt that
    // repeats an earlier combination is dropped and the next one starts.
    bool drawparamset(SetTable& sets);
    // The same set as a dictionary of its own, or none.
    std::optional<ParamSet> createparamset();

    // ---- Sets of the current interval ----
    SetTable& sets() { return results_; }
    const SetTable& sets() const { return results_; }
    std::int64_t count() const { return static_cast<std::int64_t>(results_.rows()); }
    // A copy of the set at that position, as a dictionary (std::out_of_range outside the list).
    ParamSet getparamset(std::int64_t idx) const;
    // Enters a run's result: every entry of `resultset` ("equity", "ath", "maxdd", "proffact",
    // "ulcer", "kelly"; numbers or texts of numbers) as "{0:5.3f}" under "<t>_<key>", adding a
    // column that is missing (in the other sets it stays absent). std::out_of_range for a
    // position outside the list, std::invalid_argument for a value that is no number.
    void fillresult(std::int64_t idx, const nlohmann::ordered_json& resultset, const std::string& testinterval);

    // ---- Files ----
    // Builds the column list for the strategy and the test intervals (std::invalid_argument for
    // a strategy without a title list, the list left as it was).
    void createtitels();
    // The sets between two looks of a watch of the reading or the writing of a file of sets.
    static constexpr std::int64_t kSetsPerLook = 4096;
    // A watch of the writing of a file of sets: it may end the writing by throwing, and the file
    // then stays as it was.
    using WriteWatch = std::function<void()>;
    // Writes a parameter-set file with these sets; the columns are built first when there are
    // none. A set that lacks a column throws std::out_of_range naming the column, and an older
    // file of that name stays as it was; keys that are no columns are left out. The file is
    // written as it is made, through a temporary file (FileReplacement). `watch` is called after
    // every kSetsPerLook sets and before the file takes its name.
    void saveparamsets(const std::string& filename, const SetTable& list_params, const WriteWatch& watch = {});
    void saveparamsets(const std::string& filename, const std::vector<ParamSet>& list_params);
    // The same with the sets of the current interval, in their current order.
    void saveresultsets(const std::string& paramsfile_out);

    // How far the reading of a file of sets has come: the sets read, the bytes read of the file's,
    // and the sets as they are held. A watch of the reading (see loadparamsets) may end it by
    // throwing.
    struct ReadProgress {
        std::int64_t sets = 0;
        double bytes_read = 0.0;
        double file_bytes = 0.0;
        const SetTable* table = nullptr;
        // The sets of the whole file, and the bytes they would take, were the rest of the file like
        // what was read.
        std::int64_t projected_sets() const;
        double projected_bytes() const;
    };
    using ReadWatch = std::function<void(const ReadProgress&)>;
    // Whose file of sets is read: the user's (a -r file), whose lines may take at most 1 MiB, or
    // one that the program wrote itself (an interval's sets or results), read back whatever its
    // lines take.
    enum class SetsFile { users, programs };
    // Reads a parameter-set or result file: its header becomes the columns, its rows the sets of
    // the current interval (texts), which it replaces (the sets before go first). Returns the
    // number of sets. A UTF-8 byte-order mark at its start is skipped, and so are empty cells
    // after the header's last column. A file that cannot be read or is no regular file, and one
    // whose rows would not be the sets as written, throws std::runtime_error naming the file and,
    // where it lies in a line, the line: no header, a title given twice, a row with fewer cells
    // than the header or with a cell that is not empty beyond it, a title or cell that is not
    // UTF-8 (with the set, its idx and the column), in the user's file a line longer than 1 MiB
    // (refused once the reader has passed that, the rest of the file unread). `watch` is called
    // after every kSetsPerLook sets and at the end.
    std::int64_t loadparamsets(const std::string& paramsfile_in, const ReadWatch& watch = {},
                               SetsFile whose = SetsFile::users);

    // ---- Ranking ----
    // Ranks every set for interval t into "rank_<t>", drops the sets whose drawdown reached the
    // abort limit (reporting how many), sorts the rest by rank (stable, best first) and keeps the
    // first trunc(no_combinations + 0.5). A set without the interval's columns, or with a column
    // that holds no number, throws std::runtime_error naming the set and the column; a start
    // balance that is not above 0 std::invalid_argument.
    void filterresults(const std::string& testinterval, double no_combinations, double startbalance_usdt);
    // Fills "rank_all" and "rank_bal" from the intervals up to `testinterval_max` (all when no
    // interval has that letter) and sorts all sets by rank_all (stable, best first).
    void endsort(const std::string& testinterval_max);

    // ---- Run state that the files and the ranking read ----
    void set_testintervals(std::vector<std::string> list_testintervals) { list_testintervals_ = std::move(list_testintervals); }
    void set_abort_at_maxdd(double test_abort_at_maxdd) { test_abort_at_maxdd_ = test_abort_at_maxdd; }

    // ---- Read access ----
    const std::string& strategy() const { return strategy_; }
    const std::vector<std::string>& params() const { return params_; }
    const std::vector<std::string>& paramvals(const std::string& name) const { return paramvals_.at(name); }
    const std::vector<std::string>& alltitles() const { return alltitles_; }
    std::size_t drawn() const { return drawn_; }

    // The bytes that drawing `count` sets of the parameters added takes at its peak, when at most
    // `held` of them are kept before they are written (all of them, or a split file's worth): the
    // cells of the kept sets in the columns whose cells differ (the parameters with more than one
    // candidate, and idx), the record of every combination drawn, and what the file's writing
    // holds.
    double drawing_bytes(std::int64_t count, std::int64_t held) const;

private:
    // One attempt after another until a combination not drawn before: its candidates' positions
    // in drawn_positions_. False when every combination has been drawn.
    bool draw_positions();

    std::vector<std::string> params_;
    std::unordered_map<std::string, std::vector<std::string>> paramvals_;
    SetTable results_;
    std::int64_t maxpermutations_ = 1;
    // The combinations drawn: each as its number in the mixed radix of the candidate counts while
    // their product has a number, else as the text of its positions ("2;0;1;"). The numbers are
    // kept in a table (open addressing) while that is smaller than one bit for every combination,
    // then in such bits.
    class DrawnCombinations {
    public:
        // Enters the number of a combination (below `combinations`); false when it was there.
        bool insert(std::uint64_t number, std::uint64_t combinations);
        // The most bytes drawing `count` of `combinations` holds.
        static double bytes_for(std::size_t count, std::uint64_t combinations);

    private:
        std::vector<std::uint64_t> slots_;  // the numbers, or one bit each
        std::size_t size_ = 0;
        bool bits_ = false;
    };
    DrawnCombinations drawn_numbers_;
    std::unordered_set<std::string> drawn_texts_;
    std::size_t drawn_ = 0;
    std::vector<std::size_t> candidate_counts_;  // of each parameter, in order
    std::vector<std::size_t> drawn_positions_;
    // The cells of every parameter's candidates in the table last drawn into, and its generation.
    std::vector<std::vector<SetTable::Cell>> candidate_cells_;
    std::uint64_t cells_generation_ = 0;
    std::vector<SetTable::Cell> row_;
    std::vector<std::string> alltitles_;
    std::string strategy_;

    Random* random_;
    std::vector<std::string> list_testintervals_;
    double test_abort_at_maxdd_ = 0.5;
};

}  // namespace vt
