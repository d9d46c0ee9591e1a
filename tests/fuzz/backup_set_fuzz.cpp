// Backup sets from arbitrary bytes. An input whose first byte is odd is a backup file:
// both kinds of set are read from it and each set read is saved back under its own
// name, which either succeeds and reads again or fails with the file unchanged. An
// even first byte starts a run of saves, fields separated by NUL bytes; after each save
// the sets read back are exactly those of a model of the file.
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "fuzz_files.h"
#include "molb_file.h"
#include "zepa_backup.h"

namespace {

// ReadFile lays the input at both paths and RunSaves checks kNet after each save, so every check
// here rests on these being the files the backup calls read and write.
const char kNet[] = "/etc/zepanetbkp.conf";
const char kLocal[] = "/etc/zepalocalbkp.conf";
// The longest name, in bytes and without its NUL, that SoundName accepts and that CheckRead lets a
// read set carry.
constexpr size_t kNameMax = 194;

// Owns one read of all sets of one type: the constructor reads, and the destructor frees with the
// count and type that read returned. Copies are deleted so the array is freed once.
struct Sets {
	void **p = nullptr;
	int32_t n = -1;
	int32_t type;
	explicit Sets(int32_t t) : type(t)
	{
		// A non-null pointer is put in before the read so that CheckRead catches a read that
		// returns no sets but leaves p unset instead of clearing it.
		p = reinterpret_cast<void **>(0x1);
		n = ZEPABackupConfGetAll(&p, type);
	}
	~Sets() { ZEPABackupConfFreeAll(p, n, type); }
	Sets(const Sets &) = delete;
	Sets &operator=(const Sets &) = delete;
};

// A name the model accepts: 1 to 194 bytes with no CR or LF. A 195-byte name is refused.
bool SoundName(const char *sz)
{
	size_t len = strlen(sz);
	return len > 0 && len <= kNameMax && strpbrk(sz, "\r\n") == nullptr;
}

void CheckRead(const Sets &sets, const char *path)
{
	// A count of zero or less means there is nothing to walk, and the array must then be null.
	if (sets.n <= 0) {
		fuzz::Check(sets.p == nullptr, "no sets but an array");
		return;
	}
	fuzz::Check(sets.p != nullptr, "sets without an array");
	// The array is walked over every header slot in the file, not just the n sets read. The first
	// n slots must be filled and the rest null: with 3 headers and 2 sets, p[0] and p[1] are set
	// and p[2] is null.
	int32_t slots = ZEPABackupConfSectionCount(path);
	fuzz::Check(slots >= sets.n, "more sets than headers");
	for (int32_t i = 0; i < slots; i++) {
		void *set = sets.p[i];
		fuzz::Check((set != nullptr) == (i < sets.n), "slot filled past the sets, or empty before");
		if (!set)
			continue;
		const char *name = sets.type == BACKUP_TYPE_NETBKP ? static_cast<ZEPANETBKPCONF *>(set)->szName
		                                                    : static_cast<ZEPALOCALBKPCONF *>(set)->szName;
		// A name must be one a header line could give: non-empty, at most 194 bytes, with no
		// newline.
		fuzz::Check(name != nullptr && name[0] != '\0' && strlen(name) <= kNameMax &&
		                strchr(name, '\n') == nullptr,
		            "a set name no header can give");
	}
	// Local sets must also have dest_type between -1 and 4 and no null string fields.
	if (sets.type == BACKUP_TYPE_LOCALBKP)
		for (int32_t i = 0; i < sets.n; i++) {
			auto *set = static_cast<ZEPALOCALBKPCONF *>(sets.p[i]);
			fuzz::Check(set->dest_type >= -1 && set->dest_type <= 4, "destination out of range");
			fuzz::Check(set->dest_id && set->dest_share && set->bkp_shares && set->bkp_apps &&
			                set->last_bkp_time && set->last_bkp_result,
			            "a NULL string in a local set");
		}
}

void ReadFile(std::string_view file)
{
	// Unlinking first makes Lay create each file anew instead of truncating one that keeps the
	// mode an earlier save gave it.
	unlink(kNet);
	unlink(kLocal);
	fuzz::Lay(kNet, file);
	fuzz::Lay(kLocal, file);
	for (int32_t type : {BACKUP_TYPE_NETBKP, BACKUP_TYPE_LOCALBKP}) {
		const char *path = type == BACKUP_TYPE_NETBKP ? kNet : kLocal;
		Sets sets(type);
		CheckRead(sets, path);
		for (int32_t i = 0; i < sets.n; i++) {
			// The snapshot is taken before each save because earlier successful saves in this loop
			// may already have rewritten the file.
			const std::string before = fuzz::Read(path);
			int32_t rc = type == BACKUP_TYPE_NETBKP
			                 ? ZEPANetBkpConfSetOne(static_cast<ZEPANETBKPCONF *>(sets.p[i])->szName,
			                                        static_cast<ZEPANETBKPCONF *>(sets.p[i]))
			                 : ZEPALocalBkpConfSetOne(static_cast<ZEPALOCALBKPCONF *>(sets.p[i])->szName,
			                                          static_cast<ZEPALOCALBKPCONF *>(sets.p[i]));
			if (rc != 0) {
				fuzz::Check(fuzz::Read(path) == before, "a failed save changed the file");
				continue;
			}
			// The saves keep using the first read's array in sets; this second read only checks
			// that the file still reads after the save.
			Sets again(type);
			fuzz::Check(again.n >= 1, "a saved set cannot be read");
			CheckRead(again, path);
		}
	}
}

// One network set of the model: its name and the fields the saves change.
struct Model {
	// One network set in file order: the fields compared after each save.
	std::string name, pass, ip;
	int32_t status;
};

// Takes the text up to the next NUL and drops it from in. With in = "a\0b", the first call gives
// "a" and leaves "b", the next gives "b" and leaves in empty, and later calls give "".
std::string Next(std::string_view &in)
{
	size_t end = in.find('\0');
	std::string field(in.substr(0, end));
	in = end == std::string_view::npos ? std::string_view() : in.substr(end + 1);
	return field;
}

void RunSaves(std::string_view in)
{
	unlink(kNet);
	std::vector<Model> model;
	// Each round uses five fields: op, old name, name, pass and ip. A braced list evaluates left
	// to right, so name, pass and ip are taken in that order.
	while (!in.empty()) {
		std::string op = Next(in);
		std::string old = Next(in);
		// The status is op's first byte as a signed char, so "\xff" gives -1, and an empty op
		// gives 0.
		Model set{Next(in), Next(in), Next(in), op.empty() ? 0 : static_cast<signed char>(op[0])};
		const bool withOld = !op.empty() && (op[0] & 1);
		// Whether the file exists and its bytes are recorded before the save, so a refused save
		// can be checked against them.
		const bool existed = access(kNet, F_OK) == 0;
		const std::string before = existed ? fuzz::Read(kNet) : std::string();

		// The other fields are zeroed, and the pointers point into set's strings, which outlive
		// the call.
		ZEPANETBKPCONF conf{};
		conf.szName = set.name.data();
		conf.server_pass = set.pass.data();
		conf.bkp_ip = set.ip.data();
		conf.last_bkp_status = set.status;
		int32_t rc = ZEPANetBkpConfSetOne(withOld ? old.c_str() : nullptr, &conf);

		// What the model says.
		auto find = [&](const std::string &name) {
			for (size_t i = 0; i < model.size(); i++)
				if (model[i].name == name)
					return static_cast<int>(i);
			return -1;
		};
		// Pass and ip must also be free of CR and LF for the model to accept the save.
		bool sound = SoundName(set.name.c_str()) && strpbrk(set.pass.c_str(), "\r\n") == nullptr &&
		             strpbrk(set.ip.c_str(), "\r\n") == nullptr;
		// An empty old name is looked up like no old name at all.
		int at = withOld && !old.empty() ? find(old) : -1;
		// An old name given cannot be looked up in a file that is not there.
		bool ok = sound && (existed || !withOld || old.empty()) &&
		          (at >= 0 ? old == set.name || find(set.name) < 0 : find(set.name) < 0);
		// A rename must free its slot or keep its own name. With the model [a, b], old "a" and
		// name "b": at is 0 and b exists, so the save is refused. An old name that is not in the
		// model is handled as an add.
		fuzz::Check((rc == 0) == ok, "a save the model would not make, or refused one it would");
		if (!ok) {
			// A refused save must leave the file byte for byte as it was, or still absent.
			fuzz::Check(access(kNet, F_OK) == 0 ? existed && fuzz::Read(kNet) == before : !existed,
			            "a refused save changed the file");
			continue;
		}
		// A rename replaces the set in place and an add goes at the end, so the model's order must
		// match the order of the sets read back.
		if (at >= 0)
			model[at] = set;
		else
			model.push_back(set);

		struct stat st {};
		// No group or other permission bits may be set, even though the umask of 022 would allow
		// 0644.
		fuzz::Check(stat(kNet, &st) == 0 && (st.st_mode & 077) == 0, "the password file is open to others");
		Sets sets(BACKUP_TYPE_NETBKP);
		fuzz::Check(sets.n == static_cast<int32_t>(model.size()), "sets lost or gained");
		for (size_t i = 0; i < model.size(); i++) {
			auto *got = static_cast<ZEPANETBKPCONF *>(sets.p[i]);
			fuzz::Check(model[i].name == got->szName && model[i].pass == got->server_pass &&
			                model[i].ip == got->bkp_ip && model[i].status == got->last_bkp_status,
			            "a set read back is not the one saved");
		}
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// The umask is fixed so that the modes of created files do not depend on the environment.
	umask(022);
	if (size == 0)
		return 0;
	// The first byte only picks the mode and is not passed on.
	std::string_view in(reinterpret_cast<const char *>(data) + 1, size - 1);
	if (data[0] & 1)
		ReadFile(in);
	else
		RunSaves(in);
	return 0;
}
