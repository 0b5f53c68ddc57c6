// The contact and history store on a real SQLite file in a folder of the
// test's own, checked against the sqlite3 shell where the file matters.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QSqlDatabase>
#include <fstream>
#include <string>

#include "desktoppaths.h"
#include "qt_app.h"
#include "rcsctrldataprovider.h"
#include "source_path.h"
#include "sqlite_shell.h"
#include "store_fixture.h"
#include "temp_dir.h"

namespace {

class ContactStoreTest : public StoreTest {
 protected:
  // Sets only the ID and the name; the record ID stays at its default, which the store's lookups
  // also return when nothing matches.
  static RCSCtrlContactInfo Contact(const QString& uri, const QString& name) {
    RCSCtrlContactInfo contact;
    contact.userId = uri;
    contact.userName = name;
    return contact;
  }
};

// What `sqlite3 data.db .schema` prints for the store's schema; the
// program's first-start test reads the same file.
std::string ExpectedSchema() {
  std::ifstream in(SourcePath(__FILE__).parent_path() / "data_db_schema.txt");
  // The empty braces make the end-of-stream iterator, so the whole file is read. A file that
  // cannot be opened gives an empty string, which the schema comparison then shows.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(ContactStoreTest, SchemaIsCreatedOnceWordForWordAndTheConnectionStaysClosed) {
  m_store->createSchema();
  EXPECT_EQ(Shell(Database(), ".schema"), ExpectedSchema());
  // The false matters: by default database() opens the connection itself, and the check would see
  // its own doing.
  EXPECT_FALSE(QSqlDatabase::database(QSqlDatabase::defaultConnection, false).isOpen());
  // A dump holds the rows as well as the schema, so equal dumps show that the second call changed
  // neither.
  const std::string before = Shell(Database(), ".dump");
  m_store->createSchema();
  EXPECT_EQ(Shell(Database(), ".dump"), before);
}

TEST_F(ContactStoreTest, ContactsAreStoredFoundExactlyAndListedIgnoringCase) {
  QSignalSpy inserted(m_store, &RCSCtrlDataProvider::RCSCtrlDataProvider_contactInserted);
  RCSCtrlContactInfo bob = Contact("sip:bob@example.net", "bob");
  bob.capabilities.chat = true;
  bob.favorite = 1;
  // Without the table the insert creates it.
  ASSERT_TRUE(m_store->insertContact(bob));
  ASSERT_TRUE(m_store->insertContact(Contact("sip:alice@example.net", "Alice")));
  ASSERT_TRUE(m_store->insertContact(Contact("sip:li@example.net", QString::fromUtf8("李 😀"))));
  ASSERT_EQ(inserted.count(), 3);
  // The signal carries the contact as it was handed in, without its new row ID; a listener that
  // needs the ID has to look the contact up.
  EXPECT_EQ(inserted.at(0).at(0).value<RCSCtrlContactInfo>().recordId, -1);

  const QList<RCSCtrlContactInfo> all = m_store->getAllContacts();
  ASSERT_EQ(all.size(), 3);
  EXPECT_EQ(all[0].userName, "Alice");
  EXPECT_EQ(all[1].userName, "bob");
  EXPECT_EQ(all[2].userName, QString::fromUtf8("李 😀"));
  EXPECT_GT(all[1].recordId, 0);
  EXPECT_EQ(all[1].favorite, 1);
  // The Contacts table has no column for capabilities, so the flag set before the insert is lost.
  EXPECT_FALSE(all[1].capabilities.chat);  // never stored

  EXPECT_EQ(m_store->getContactByUserId("sip:bob@example.net").userName, "bob");
  // Case and a leading space both count in the lookup, and a record ID of -1 means no match.
  EXPECT_EQ(m_store->getContactByUserId("sip:BOB@example.net").recordId, -1);
  EXPECT_EQ(m_store->getContactByUserId(" sip:bob@example.net").recordId, -1);
  // Read through the shell, so the name is checked in the file itself and not through the same Qt
  // driver that wrote it.
  EXPECT_EQ(Shell(Database(), "SELECT UserName FROM Contacts WHERE UserId LIKE \"sip:li@%\";"),
            "李 😀\n");
}

TEST_F(ContactStoreTest, UpdateAndDeleteFollowTheRecordIdAndTextNeverBecomesSql) {
  // Pasted into a statement, the quote would end the literal and the rest would drop the table. As
  // a bound value it comes back unchanged.
  const QString hostile = "x'); DROP TABLE Contacts; --";
  ASSERT_TRUE(m_store->insertContact(Contact("sip:eve@example.net", hostile)));
  RCSCtrlContactInfo eve = m_store->getContactByUserId("sip:eve@example.net");
  ASSERT_GT(eve.recordId, 0);
  EXPECT_EQ(eve.userName, hostile);

  QSignalSpy updated(m_store, &RCSCtrlDataProvider::RCSCtrlDataProvider_contactUpdated);
  eve.userName = "Eve";
  ASSERT_TRUE(m_store->updateContact(eve));
  EXPECT_EQ(m_store->getContactByUserId("sip:eve@example.net").userName, "Eve");
  EXPECT_EQ(updated.count(), 1);

  QSignalSpy deleted(m_store, &RCSCtrlDataProvider::RCSCtrlDataProvider_contactDeleted);
  RCSCtrlContactInfo nobody = eve;
  // An ID that no row has. The delete still reports success and emits its signal, which is why two
  // signals are expected below for one removed row.
  nobody.recordId = 9999;
  EXPECT_TRUE(m_store->deleteContact(nobody));  // no row matched: still done
  ASSERT_TRUE(m_store->deleteContact(eve));
  EXPECT_EQ(deleted.count(), 2);
  EXPECT_TRUE(m_store->getAllContacts().isEmpty());
  EXPECT_FALSE(QSqlDatabase::database(QSqlDatabase::defaultConnection, false).isOpen());
}

TEST_F(ContactStoreTest, WithoutTheTableUpdatesAndReadsGiveUpAndCreateNothing) {
  QSignalSpy updated(m_store, &RCSCtrlDataProvider::RCSCtrlDataProvider_contactUpdated);
  RCSCtrlContactInfo someone = Contact("sip:a@example.net", "a");
  // A plausible ID, so that the refusal comes from the missing table and not from an unset record
  // ID.
  someone.recordId = 1;
  EXPECT_FALSE(m_store->updateContact(someone));
  EXPECT_EQ(updated.count(), 0);
  EXPECT_EQ(m_store->getContactByUserId("sip:a@example.net").recordId, -1);
  EXPECT_TRUE(m_store->getAllContacts().isEmpty());
  // Neither the update nor the reads may create the table; only an insert does that in these
  // tests.
  EXPECT_EQ(Shell(Database(), ".tables"), "");
}

TEST_F(ContactStoreTest, AnUnopenableDatabaseAnswersPlainFailures) {
  // The fixture's store was made for its own folder, so it is deleted first and instance() is
  // asked again after the folders change. m_store must take the new pointer, as the old one
  // dangles.
  delete m_store;
  // SQLite creates a missing database file but not the folders above it, so opening fails.
  DesktopPaths::setFolders(QString(), QString::fromStdString(m_dir.File("missing/folder")),
                           QString());
  m_store = RCSCtrlDataProvider::instance();
  EXPECT_FALSE(m_store->createContactsTable());
  EXPECT_FALSE(m_store->insertContact(Contact("sip:a@example.net", "a")));
  EXPECT_EQ(m_store->getContactByUserId("sip:a@example.net").recordId, -1);
  EXPECT_TRUE(m_store->getAllContacts().isEmpty());
}

}  // namespace
