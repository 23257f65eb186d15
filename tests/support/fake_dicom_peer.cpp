/*
 * Runs a DCMTK SCP on a free local port in a background thread. It answers C-ECHO with a chosen
 * status and C-FIND with a chosen number of pending rows, or it stays silent after association.
 * The test thread and the SCP thread share State: the destructor sets the stop flag and the SCP
 * polls it, while the SCP writes rowsSent and cancelSeen for the test to read. No association is
 * possible until start() succeeds, and the destructor stops the thread and waits for it.
 */
#include "support/fake_dicom_peer.h"

#include "support/net_fixtures.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/diutil.h"
#include "dcmtk/dcmnet/scp.h"

#include <QThread>

#include <cstring>

namespace fake_dicom_peer {

struct FakeDicomPeer::State {
    Behaviour behaviour;
    quint16 echoStatus = 0;
    int rows = 0;
    // These fields are atomics because the SCP thread and the test thread use them at the same
    // time.
    std::atomic<bool> stop{false};
    std::atomic<int> rowsSent{0};
    std::atomic<bool> cancelSeen{false};
};

namespace {

class Scp : public DcmSCP {
public:
    explicit Scp(FakeDicomPeer::State &state) : _s(state) {}

protected:
    // DCMTK consults this after each idle connection timeout, so setting stop ends
    // acceptAssociations within about one timeout.
    OFBool stopAfterConnectionTimeout() override { return _s.stop.load(); }

    OFCondition handleIncomingCommand(T_DIMSE_Message *msg, const DcmPresentationContextInfo &info) override
    {
        const T_ASC_PresentationContextID presId = info.presentationContextID;
        if (_s.behaviour == Behaviour::SilentAfterAssociation) {
            // Never answers; the peer gives up and goes.
            for (int i = 0; i < 600 && !_s.stop; ++i) QThread::msleep(100);
            return DIMSE_BADCOMMANDTYPE;
        }
        if (msg->CommandField == DIMSE_C_ECHO_RQ) {
            T_DIMSE_Message rsp;
            std::memset(&rsp, 0, sizeof rsp);
            rsp.CommandField = DIMSE_C_ECHO_RSP;
            rsp.msg.CEchoRSP.MessageIDBeingRespondedTo = msg->msg.CEchoRQ.MessageID;
            OFStandard::strlcpy(rsp.msg.CEchoRSP.AffectedSOPClassUID, msg->msg.CEchoRQ.AffectedSOPClassUID,
                                sizeof rsp.msg.CEchoRSP.AffectedSOPClassUID);
            rsp.msg.CEchoRSP.opts = O_ECHO_AFFECTEDSOPCLASSUID;
            rsp.msg.CEchoRSP.DataSetType = DIMSE_DATASET_NULL;
            rsp.msg.CEchoRSP.DimseStatus = _s.echoStatus;
            return sendDIMSEMessage(presId, &rsp, nullptr);
        }
        if (msg->CommandField == DIMSE_C_FIND_RQ) {
            T_DIMSE_C_FindRQ &req = msg->msg.CFindRQ;
            DcmDataset *query = nullptr;
            OFCondition cond = receiveFINDRequest(req, presId, query);
            // The query's content is not used; every request gets the same rows.
            delete query;
            if (cond.bad()) return cond;
            DcmDataset row;
            row.putAndInsertString(DCM_QueryRetrieveLevel, "PATIENT");
            row.putAndInsertString(DCM_PatientName, "Many^Rows");
            for (int i = 0; i < _s.rows; ++i) {
                // One row dataset is reused, and only the Patient ID changes, counting from 0.
                row.putAndInsertString(DCM_PatientID, QByteArray::number(i).constData());
                cond = sendFINDResponse(presId, req.MessageID, req.AffectedSOPClassUID, &row, STATUS_Pending);
                if (cond.bad()) return cond;
                ++_s.rowsSent;
                // Cancel is checked after rows 1, 51, 101 and so on. With a cancel pending at i =
                // 50, rowsSent is 51 and the last response carries the cancel status instead of
                // success.
                if (i % 50 == 0 && checkForCANCEL(presId, req.MessageID).good()) {
                    _s.cancelSeen = true;
                    return sendFINDResponse(presId, req.MessageID, req.AffectedSOPClassUID, nullptr,
                                            STATUS_FIND_Cancel_MatchingTerminatedDueToCancelRequest);
                }
            }
            return sendFINDResponse(presId, req.MessageID, req.AffectedSOPClassUID, nullptr, STATUS_Success);
        }
        return DcmSCP::handleIncomingCommand(msg, info);
    }

private:
    FakeDicomPeer::State &_s;
};

}  // namespace

FakeDicomPeer::FakeDicomPeer(Behaviour behaviour, quint16 echoStatus, int rows)
    : _state(std::make_unique<State>()), _rowsSent(_state->rowsSent), _cancelSeen(_state->cancelSeen)
{
    _state->behaviour = behaviour;
    _state->echoStatus = echoStatus;
    _state->rows = rows;
}

FakeDicomPeer::~FakeDicomPeer()
{
    _state->stop = true;
    if (_thread.joinable()) _thread.join();
}

bool FakeDicomPeer::start()
{
    _port = net_fixtures::freePort();
    // The thread's lambda shares ownership of the SCP, so the SCP outlives start() for as long as
    // the thread runs.
    auto scp = std::make_shared<Scp>(*_state);
    scp->setPort(_port);
    scp->setAETitle("FAKE");
    // Non-blocking mode with a one-second timeout makes acceptAssociations come back to
    // stopAfterConnectionTimeout regularly.
    scp->setConnectionBlockingMode(DUL_NOBLOCK);
    scp->setConnectionTimeout(1);
    OFList<OFString> syntaxes;
    syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
    syntaxes.push_back(UID_LittleEndianImplicitTransferSyntax);
    // Offers echo and two FIND models, each in explicit and implicit little endian. Any refused
    // context makes start fail before the port opens.
    for (const char *sop : {UID_VerificationSOPClass, UID_FINDPatientRootQueryRetrieveInformationModel,
                            UID_FINDStudyRootQueryRetrieveInformationModel})
        if (scp->addPresentationContext(sop, syntaxes).bad()) return false;
    if (scp->openListenPort().bad()) return false;
    _thread = std::thread([scp] { scp->acceptAssociations(); });
    return true;
}

}  // namespace fake_dicom_peer
