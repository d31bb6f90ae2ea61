<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko_KR">
<context>
    <name>AddEndpointDialog</name>
    <message>
        <source>Registration failed</source>
        <translation>등록 실패</translation>
    </message>
    <message>
        <source>Add Endpoint</source>
        <translation>엔드포인트 추가</translation>
    </message>
    <message>
        <source>Register an IP or hostname without installing Agent.</source>
        <translation>에이전트 설치 없이 IP 또는 호스트 이름을 등록합니다.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>취소</translation>
    </message>
    <message>
        <source>Host (IP or domain) *</source>
        <translation>호스트 (IP 또는 도메인) *</translation>
    </message>
    <message>
        <source>192.168.1.10 or server.example.com</source>
        <translation>192.168.1.10 또는 server.example.com</translation>
    </message>
    <message>
        <source>Alias (optional, max 50 chars)</source>
        <translation>별칭 (선택, 최대 50자)</translation>
    </message>
    <message>
        <source>Friendly name</source>
        <translation>별칭 입력</translation>
    </message>
    <message>
        <source>Protocols (pick at least one)</source>
        <translation>프로토콜 (하나 이상 선택)</translation>
    </message>
    <message>
        <source>Devices at this address (%1)</source>
        <translation>이 주소의 장치 (%1)</translation>
    </message>
    <message>
        <source>Registering…</source>
        <translation>등록 중…</translation>
    </message>
    <message>
        <source>Register</source>
        <translation>등록</translation>
    </message>
</context>
<context>
    <name>AnnotationOverlay</name>
    <message>
        <source>Red</source>
        <translation>빨간색</translation>
    </message>
    <message>
        <source>White</source>
        <translation>흰색</translation>
    </message>
    <message>
        <source>Yellow</source>
        <translation>노란색</translation>
    </message>
    <message>
        <source>Green</source>
        <translation>초록색</translation>
    </message>
    <message>
        <source>Blue</source>
        <translation>파란색</translation>
    </message>
    <message>
        <source>Pen width %1 px</source>
        <translation>펜 두께 %1 px</translation>
    </message>
    <message>
        <source>Clear all drawings</source>
        <translation>그린 내용 모두 지우기</translation>
    </message>
</context>
<context>
    <name>AuditLogsPage</name>
    <message>
        <source>All</source>
        <translation>전체</translation>
    </message>
    <message>
        <source>Authentication</source>
        <translation>인증</translation>
    </message>
    <message>
        <source>Sessions</source>
        <translation>세션</translation>
    </message>
    <message>
        <source>Devices</source>
        <translation>장치</translation>
    </message>
    <message>
        <source>File transfer</source>
        <translation>파일 전송</translation>
    </message>
    <message>
        <source>Web SSH</source>
        <translation>웹 SSH</translation>
    </message>
    <message>
        <source>Users</source>
        <translation>사용자</translation>
    </message>
    <message>
        <source>Operations</source>
        <translation>운영</translation>
    </message>
    <message>
        <source>%1h %2m</source>
        <translation>%1시간 %2분</translation>
    </message>
    <message>
        <source>%1m %2s</source>
        <translation>%1분 %2초</translation>
    </message>
    <message>
        <source>%1s</source>
        <translation>%1초</translation>
    </message>
    <message>
        <source>viewer token</source>
        <translation>뷰어 토큰</translation>
    </message>
    <message>
        <source>share link</source>
        <translation>공유 링크</translation>
    </message>
    <message>
        <source>previous controller</source>
        <translation>이전 제어자</translation>
    </message>
    <message>
        <source>Audit Logs</source>
        <translation>감사 로그</translation>
    </message>
    <message>
        <source>Action filter</source>
        <translation>동작 필터</translation>
    </message>
    <message>
        <source>No audit logs</source>
        <translation>감사 로그가 없습니다</translation>
    </message>
    <message>
        <source>ID %1</source>
        <translation>ID %1</translation>
    </message>
    <message>
        <source>Polled from %1 · started from %2</source>
        <translation>자격을 받은 주소 %1 · 연결을 시작한 주소 %2</translation>
    </message>
    <message>
        <source>address not known</source>
        <translation>주소 확인 불가</translation>
    </message>
    <message>
        <source>same address</source>
        <translation>같은 주소</translation>
    </message>
    <message>
        <source>different address</source>
        <translation>다른 주소</translation>
    </message>
    <message>
        <source>%1 · expires %2</source>
        <translation>%1 · 만료 %2</translation>
    </message>
    <message>
        <source>fingerprint %1</source>
        <translation>지문 %1</translation>
    </message>
    <message>
        <source>revoked fingerprint %1</source>
        <translation>철회한 토큰의 지문 %1</translation>
    </message>
    <message>
        <source>joined with fingerprint %1</source>
        <translation>들어온 토큰의 지문 %1</translation>
    </message>
    <message>
        <source>dropped viewer tokens: %1 and %2 more</source>
        <translation>회수한 뷰어 토큰: %1 외 %2개</translation>
    </message>
    <message>
        <source>dropped viewer tokens: %1</source>
        <translation>회수한 뷰어 토큰: %1</translation>
    </message>
    <message>
        <source>not written to the cache (the action itself applied)</source>
        <translation>캐시에 기록하지 못했습니다(동작 자체는 적용됨)</translation>
    </message>
    <message>
        <source>Page</source>
        <translation>페이지</translation>
    </message>
    <message>
        <source>Previous page</source>
        <translation>이전 페이지</translation>
    </message>
    <message>
        <source>Next page</source>
        <translation>다음 페이지</translation>
    </message>
</context>
<context>
    <name>AwaitingAcceptanceBadge</name>
    <message>
        <source>PC에서 수락 대기</source>
        <translation>PC에서 수락 대기</translation>
    </message>
    <message>
        <source>PC 앞의 사람이 이 조직의 추가 요청을 수락해야 연결할 수 있습니다.</source>
        <translation>PC 앞의 사람이 이 조직의 추가 요청을 수락해야 연결할 수 있습니다.</translation>
    </message>
</context>
<context>
    <name>BottomNavBar</name>
    <message>
        <source>Main navigation</source>
        <translation>메인 내비게이션</translation>
    </message>
    <message>
        <source>Requires sign in</source>
        <translation>로그인이 필요합니다</translation>
    </message>
    <message>
        <source>Home</source>
        <translation>홈</translation>
    </message>
    <message>
        <source>Management</source>
        <translation>관리</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>설정</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>연결됨</translation>
    </message>
    <message>
        <source>Being recorded</source>
        <translation>녹화 중</translation>
    </message>
    <message>
        <source>Disconnect incoming session</source>
        <translation>들어오는 세션 연결 해제</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>연결 해제</translation>
    </message>
    <message>
        <source>Sign In</source>
        <translation>로그인</translation>
    </message>
    <message>
        <source>Open the sign-in dialog to access management features</source>
        <translation>관리 기능에 접근하려면 로그인 대화상자를 엽니다</translation>
    </message>
    <message>
        <source>Account</source>
        <translation>계정</translation>
    </message>
    <message>
        <source>Open settings to manage account</source>
        <translation>계정을 관리하려면 설정을 엽니다</translation>
    </message>
</context>
<context>
    <name>ChatPanel</name>
    <message>
        <source>채팅</source>
        <translation>채팅</translation>
    </message>
    <message>
        <source>기술자</source>
        <translation>기술자</translation>
    </message>
    <message>
        <source>에이전트</source>
        <translation>에이전트</translation>
    </message>
    <message>
        <source>메시지 입력 (Enter 전송)</source>
        <translation>메시지 입력 (Enter 전송)</translation>
    </message>
    <message>
        <source>Send message</source>
        <translation>메시지 보내기</translation>
    </message>
</context>
<context>
    <name>CommandPalette</name>
    <message>
        <source>Home</source>
        <translation>홈</translation>
    </message>
    <message>
        <source>Devices</source>
        <translation>장치</translation>
    </message>
    <message>
        <source>Sessions</source>
        <translation>세션</translation>
    </message>
    <message>
        <source>Users</source>
        <translation>사용자</translation>
    </message>
    <message>
        <source>Audit Logs</source>
        <translation>감사 로그</translation>
    </message>
    <message>
        <source>Endpoints</source>
        <translation>엔드포인트</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>설정</translation>
    </message>
    <message>
        <source>Direct Connect</source>
        <translation>직접 연결</translation>
    </message>
    <message>
        <source>Disconnect Session</source>
        <translation>세션 연결 해제</translation>
    </message>
    <message>
        <source>Toggle Fullscreen</source>
        <translation>전체 화면 전환</translation>
    </message>
    <message>
        <source>Toggle Chat Panel</source>
        <translation>채팅 패널 전환</translation>
    </message>
    <message>
        <source>Toggle Annotation</source>
        <translation>주석 전환</translation>
    </message>
    <message>
        <source>Send Ctrl+Alt+Del</source>
        <translation>Ctrl+Alt+Del 보내기</translation>
    </message>
    <message>
        <source>Logout</source>
        <translation>로그아웃</translation>
    </message>
    <message>
        <source>Navigate</source>
        <translation>이동</translation>
    </message>
    <message>
        <source>Action</source>
        <translation>동작</translation>
    </message>
    <message>
        <source>Session</source>
        <translation>세션</translation>
    </message>
    <message>
        <source>View</source>
        <translation>보기</translation>
    </message>
    <message>
        <source>Account</source>
        <translation>계정</translation>
    </message>
    <message>
        <source>Type a command...</source>
        <translation>명령 입력...</translation>
    </message>
    <message>
        <source>No matching commands</source>
        <translation>일치하는 명령이 없습니다</translation>
    </message>
    <message>
        <source>navigate</source>
        <translation>이동</translation>
    </message>
    <message>
        <source>select</source>
        <translation>선택</translation>
    </message>
    <message>
        <source> commands</source>
        <translation>개 명령</translation>
    </message>
</context>
<context>
    <name>ConnectChooserDialog</name>
    <message>
        <source>Norvik</source>
        <translation>Norvik</translation>
    </message>
    <message>
        <source>화면 + 입력 + 오디오 + 파일전송 + 클립보드 (권장)</source>
        <translation>화면 + 입력 + 오디오 + 파일전송 + 클립보드 (권장)</translation>
    </message>
    <message>
        <source>RDP</source>
        <translation>RDP</translation>
    </message>
    <message>
        <source>Windows 원격 데스크톱</source>
        <translation>Windows 원격 데스크톱</translation>
    </message>
    <message>
        <source>VNC</source>
        <translation>VNC</translation>
    </message>
    <message>
        <source>화면 공유 (RFB) — 모든 OS</source>
        <translation>화면 공유 (RFB) — 모든 OS</translation>
    </message>
    <message>
        <source>SSH</source>
        <translation>SSH</translation>
    </message>
    <message>
        <source>보안 셸 터미널</source>
        <translation>보안 셸 터미널</translation>
    </message>
    <message>
        <source>Telnet</source>
        <translation>Telnet</translation>
    </message>
    <message>
        <source>레거시 터미널 (비암호화)</source>
        <translation>레거시 터미널 (비암호화)</translation>
    </message>
    <message>
        <source>접속 방식 선택</source>
        <translation>접속 방식 선택</translation>
    </message>
    <message>
        <source>닫기</source>
        <translation>닫기</translation>
    </message>
    <message>
        <source>기본</source>
        <translation>기본</translation>
    </message>
    <message>
        <source>이 장치에 사용 가능한 접속 방식이 없습니다.</source>
        <translation>이 장치에 사용 가능한 접속 방식이 없습니다.</translation>
    </message>
    <message>
        <source>기본 방식으로 저장</source>
        <translation>기본 방식으로 저장</translation>
    </message>
    <message>
        <source>기본 해제</source>
        <translation>기본 해제</translation>
    </message>
    <message>
        <source>저장된 기본 접속 방식을 지웁니다 — 다음번에 이 다이얼로그가 다시 뜹니다</source>
        <translation>저장된 기본 접속 방식을 지웁니다 — 다음번에 이 다이얼로그가 다시 뜹니다</translation>
    </message>
</context>
<context>
    <name>ConnectPanel</name>
    <message>
        <source>장치 등록 완료: %1</source>
        <translation>장치 등록 완료: %1</translation>
    </message>
    <message>
        <source>Copy my Connection ID</source>
        <translation>내 Connection ID 복사</translation>
    </message>
    <message>
        <source>Copy ID</source>
        <translation>ID 복사</translation>
    </message>
    <message>
        <source>Initializing...</source>
        <translation>초기화 중...</translation>
    </message>
    <message>
        <source>Connection ID segment 1</source>
        <translation>Connection ID 1번째 칸</translation>
    </message>
    <message>
        <source>Enter first 3 characters of remote 9-digit Connection ID</source>
        <translation>원격 PC의 9자리 Connection ID 중 앞 3자리를 입력하세요</translation>
    </message>
    <message>
        <source>Connection ID segment 2</source>
        <translation>Connection ID 2번째 칸</translation>
    </message>
    <message>
        <source>Enter middle 3 characters of remote 9-digit Connection ID</source>
        <translation>원격 PC의 9자리 Connection ID 중 가운데 3자리를 입력하세요</translation>
    </message>
    <message>
        <source>Connection ID segment 3</source>
        <translation>Connection ID 3번째 칸</translation>
    </message>
    <message>
        <source>Enter last 3 characters of remote 9-digit Connection ID</source>
        <translation>원격 PC의 9자리 Connection ID 중 마지막 3자리를 입력하세요</translation>
    </message>
    <message>
        <source>등록 중...</source>
        <translation>등록 중...</translation>
    </message>
    <message>
        <source>등록</source>
        <translation>등록</translation>
    </message>
    <message>
        <source>Register device</source>
        <translation>장치 등록</translation>
    </message>
    <message>
        <source>Add the entered Connection ID to My Devices</source>
        <translation>입력한 Connection ID를 내 장치에 추가합니다</translation>
    </message>
    <message>
        <source>연결 중...</source>
        <translation>연결 중...</translation>
    </message>
    <message>
        <source>연결</source>
        <translation>연결</translation>
    </message>
    <message>
        <source>Connect now</source>
        <translation>지금 연결</translation>
    </message>
    <message>
        <source>Start a remote session to the entered Connection ID</source>
        <translation>입력한 Connection ID로 원격 세션을 시작합니다</translation>
    </message>
    <message>
        <source>비밀번호 (선택)</source>
        <translation>비밀번호 (선택)</translation>
    </message>
    <message>
        <source>Remote device password</source>
        <translation>원격 장치 비밀번호</translation>
    </message>
    <message>
        <source>Sign in for management features</source>
        <translation>관리 기능을 쓰려면 로그인하세요</translation>
    </message>
</context>
<context>
    <name>ConnectionIdBadge</name>
    <message>
        <source>Your ID</source>
        <translation>나의 ID</translation>
    </message>
    <message>
        <source>Copied!</source>
        <translation>복사했습니다</translation>
    </message>
    <message>
        <source>Copy ID</source>
        <translation>ID 복사</translation>
    </message>
</context>
<context>
    <name>ControlTransferPopup</name>
    <message>
        <source>요청 중…</source>
        <translation>요청 중…</translation>
    </message>
    <message>
        <source>Transfer control</source>
        <translation>제어 권한 이양</translation>
    </message>
    <message>
        <source>완료되었습니다</source>
        <translation>완료되었습니다</translation>
    </message>
    <message>
        <source>실패했습니다</source>
        <translation>실패했습니다</translation>
    </message>
    <message>
        <source>제어 권한</source>
        <translation>제어 권한</translation>
    </message>
    <message>
        <source>이양할 수 있는 기술자가 없습니다</source>
        <translation>이양할 수 있는 기술자가 없습니다</translation>
    </message>
    <message>
        <source>이양</source>
        <translation>이양</translation>
    </message>
    <message>
        <source>넘기기</source>
        <translation>넘기기</translation>
    </message>
</context>
<context>
    <name>CredentialsPopover</name>
    <message>
        <source>SSH 자격증명</source>
        <translation>SSH 자격증명</translation>
    </message>
    <message>
        <source>VNC 비밀번호</source>
        <translation>VNC 비밀번호</translation>
    </message>
    <message>
        <source>Telnet 자격증명</source>
        <translation>Telnet 자격증명</translation>
    </message>
    <message>
        <source>RDP 자격증명 저장</source>
        <translation>RDP 자격증명 저장</translation>
    </message>
    <message>
        <source>Windows 자격 증명 관리자</source>
        <translation>Windows 자격 증명 관리자</translation>
    </message>
    <message>
        <source>macOS 키체인</source>
        <translation>macOS 키체인</translation>
    </message>
    <message>
        <source>시스템 키링</source>
        <translation>시스템 키링</translation>
    </message>
    <message>
        <source>(Telnet은 평문 전송이라 가능하면 SSH 사용을 권장합니다.)</source>
        <translation>(Telnet은 평문 전송이라 가능하면 SSH 사용을 권장합니다.)</translation>
    </message>
    <message>
        <source>이 PC 에는 자격증명 저장소가 없어 저장하지 않습니다. 입력한 값은 이번 접속에만 씁니다.</source>
        <translation>이 PC 에는 자격증명 저장소가 없어 저장하지 않습니다. 입력한 값은 이번 접속에만 씁니다.</translation>
    </message>
    <message>
        <source>저장한 자격증명은 %1에 암호화되어 보관되며, 다음 접속 시 자동 입력됩니다.</source>
        <translation>저장한 자격증명은 %1에 암호화되어 보관되며, 다음 접속 시 자동 입력됩니다.</translation>
    </message>
    <message>
        <source>저장한 비밀번호는 %1에 암호화되어 보관되며, 다음 VNC 연결 시 자동 입력됩니다.</source>
        <translation>저장한 비밀번호는 %1에 암호화되어 보관되며, 다음 VNC 연결 시 자동 입력됩니다.</translation>
    </message>
    <message>
        <source>저장한 자격증명은 %1에 암호화되어 보관됩니다.</source>
        <translation>저장한 자격증명은 %1에 암호화되어 보관됩니다.</translation>
    </message>
    <message>
        <source>첫 연결 시 자격증명을 입력합니다.</source>
        <translation>첫 연결 시 자격증명을 입력합니다.</translation>
    </message>
    <message>
        <source>닫기</source>
        <translation>닫기</translation>
    </message>
    <message>
        <source>사용자명 *</source>
        <translation>사용자명 *</translation>
    </message>
    <message>
        <source>사용자명</source>
        <translation>사용자명</translation>
    </message>
    <message>
        <source>비밀번호 *</source>
        <translation>비밀번호 *</translation>
    </message>
    <message>
        <source>비밀번호</source>
        <translation>비밀번호</translation>
    </message>
    <message>
        <source>도메인 (선택)</source>
        <translation>도메인 (선택)</translation>
    </message>
    <message>
        <source>도메인</source>
        <translation>도메인</translation>
    </message>
    <message>
        <source>이 PC 에 저장 (다음 접속 시 자동 입력)</source>
        <translation>이 PC 에 저장 (다음 접속 시 자동 입력)</translation>
    </message>
    <message>
        <source>건너뛰기</source>
        <translation>건너뛰기</translation>
    </message>
    <message>
        <source>저장 후 연결</source>
        <translation>저장 후 연결</translation>
    </message>
    <message>
        <source>연결</source>
        <translation>연결</translation>
    </message>
</context>
<context>
    <name>DeviceDetailPage</name>
    <message>
        <source>Back to list</source>
        <translation>목록으로</translation>
    </message>
    <message>
        <source>Connection ID</source>
        <translation>연결 ID</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>복사</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>복사했습니다</translation>
    </message>
    <message>
        <source>Online</source>
        <translation>온라인</translation>
    </message>
    <message>
        <source>Busy</source>
        <translation>사용 중</translation>
    </message>
    <message>
        <source>Offline</source>
        <translation>오프라인</translation>
    </message>
    <message>
        <source>OS</source>
        <translation>운영체제</translation>
    </message>
    <message>
        <source>IP Address</source>
        <translation>IP 주소</translation>
    </message>
    <message>
        <source>Agent Version</source>
        <translation>에이전트 버전</translation>
    </message>
    <message>
        <source>Last Seen</source>
        <translation>마지막 접속</translation>
    </message>
    <message>
        <source>Actions</source>
        <translation>작업</translation>
    </message>
    <message>
        <source>Start Session</source>
        <translation>세션 시작</translation>
    </message>
    <message>
        <source>Device is offline. Connect when the agent comes online.</source>
        <translation>장치가 오프라인입니다. 에이전트가 온라인이 되면 연결하세요.</translation>
    </message>
    <message>
        <source>장치 편집</source>
        <translation>장치 편집</translation>
    </message>
    <message>
        <source>Approval Mode</source>
        <translation>승인 모드</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>새로고침</translation>
    </message>
    <message>
        <source>Session History</source>
        <translation>세션 이력</translation>
    </message>
    <message>
        <source>No session history</source>
        <translation>세션 기록이 없습니다</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>재시도</translation>
    </message>
    <message>
        <source>Loading...</source>
        <translation>로딩 중...</translation>
    </message>
    <message>
        <source>Remote Management</source>
        <translation>원격 관리</translation>
    </message>
</context>
<context>
    <name>DeviceEditDialog</name>
    <message>
        <source>장치 편집</source>
        <translation>장치 편집</translation>
    </message>
    <message>
        <source>닫기</source>
        <translation>닫기</translation>
    </message>
    <message>
        <source>호스트명 (읽기 전용)</source>
        <translation>호스트명 (읽기 전용)</translation>
    </message>
    <message>
        <source>호스트명은 에이전트가 보고한 값입니다. 수정할 수 없습니다.</source>
        <translation>호스트명은 에이전트가 보고한 값입니다. 수정할 수 없습니다.</translation>
    </message>
    <message>
        <source>별칭</source>
        <translation>별칭</translation>
    </message>
    <message>
        <source>예: 회계팀 공용 PC</source>
        <translation>예: 회계팀 공용 PC</translation>
    </message>
    <message>
        <source>목록과 카드에 호스트명 대신 표시됩니다. 짧은 식별자를 권장합니다.</source>
        <translation>목록과 카드에 호스트명 대신 표시됩니다. 짧은 식별자를 권장합니다.</translation>
    </message>
    <message>
        <source>설명 / 비고</source>
        <translation>설명 / 비고</translation>
    </message>
    <message>
        <source>예: 관리 담당 홍길동 / 업무시간 외 접속 금지</source>
        <translation>예: 관리 담당 홍길동 / 업무시간 외 접속 금지</translation>
    </message>
    <message>
        <source>취소</source>
        <translation>취소</translation>
    </message>
    <message>
        <source>저장 중…</source>
        <translation>저장 중…</translation>
    </message>
    <message>
        <source>저장</source>
        <translation>저장</translation>
    </message>
</context>
<context>
    <name>DeviceSharesPage</name>
    <message>
        <source>Active</source>
        <translation>활성</translation>
    </message>
    <message>
        <source>Pending</source>
        <translation>대기 중</translation>
    </message>
    <message>
        <source>Expired</source>
        <translation>만료됨</translation>
    </message>
    <message>
        <source>Revoked</source>
        <translation>철회됨</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>뒤로</translation>
    </message>
    <message>
        <source>Device Shares</source>
        <translation>장치 공유</translation>
    </message>
    <message>
        <source>New Invite</source>
        <translation>새 초대</translation>
    </message>
    <message>
        <source>Manage cross-org and intra-org device shares.</source>
        <translation>교차 조직 및 조직 내 장치 공유를 관리합니다.</translation>
    </message>
    <message>
        <source>Outbound</source>
        <translation>보낸 공유</translation>
    </message>
    <message>
        <source>Inbound</source>
        <translation>받은 공유</translation>
    </message>
    <message>
        <source>Paste invite code here...</source>
        <translation>초대 코드를 붙여넣으세요...</translation>
    </message>
    <message>
        <source>Invite code</source>
        <translation>초대 코드</translation>
    </message>
    <message>
        <source>Accept</source>
        <translation>수락</translation>
    </message>
    <message>
        <source>No outbound shares yet</source>
        <translation>보낸 공유가 없습니다</translation>
    </message>
    <message>
        <source>No inbound shares yet</source>
        <translation>받은 공유가 없습니다</translation>
    </message>
    <message>
        <source>Click &quot;New Invite&quot; to share a device with another tenant.</source>
        <translation>다른 테넌트와 장치를 공유하려면 &quot;새 초대&quot;를 클릭하세요.</translation>
    </message>
    <message>
        <source>Paste the invite code above to accept a share.</source>
        <translation>공유를 수락하려면 위에 초대 코드를 붙여넣으세요.</translation>
    </message>
    <message>
        <source>Intra-org</source>
        <translation>조직 내</translation>
    </message>
    <message>
        <source>Cross-org</source>
        <translation>교차 조직</translation>
    </message>
    <message>
        <source>Target</source>
        <translation>대상</translation>
    </message>
    <message>
        <source>Owner</source>
        <translation>소유자</translation>
    </message>
    <message>
        <source>Created</source>
        <translation>생성</translation>
    </message>
    <message>
        <source>Expires</source>
        <translation>만료</translation>
    </message>
    <message>
        <source>Revoke</source>
        <translation>철회</translation>
    </message>
    <message>
        <source>New Cross-Org Invite</source>
        <translation>교차 조직 초대 만들기</translation>
    </message>
    <message>
        <source>Invite another tenant to access a device.</source>
        <translation>다른 테넌트에게 장치 접속 권한을 초대합니다.</translation>
    </message>
    <message>
        <source>Device ID *</source>
        <translation>장치 ID *</translation>
    </message>
    <message>
        <source>Recipient Email *</source>
        <translation>대상 이메일 *</translation>
    </message>
    <message>
        <source>Expires in (days, max 90)</source>
        <translation>만료 (일, 최대 90)</translation>
    </message>
    <message>
        <source>Note (optional)</source>
        <translation>노트 (선택)</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>취소</translation>
    </message>
    <message>
        <source>Create Invite</source>
        <translation>초대 생성</translation>
    </message>
    <message>
        <source>UUID of device this tenant owns</source>
        <translation>이 테넌트가 소유한 장치의 UUID</translation>
    </message>
    <message>
        <source>Device ID</source>
        <translation>장치 ID</translation>
    </message>
    <message>
        <source>Recipient Email</source>
        <translation>대상 이메일</translation>
    </message>
    <message>
        <source>Expires in days</source>
        <translation>만료 일수</translation>
    </message>
    <message>
        <source>Reason or context</source>
        <translation>사유 또는 맥락</translation>
    </message>
    <message>
        <source>Note</source>
        <translation>노트</translation>
    </message>
    <message>
        <source>Invite Created</source>
        <translation>초대 생성됨</translation>
    </message>
    <message>
        <source>Invite code created. Send it to the recipient via secure channel.</source>
        <translation>초대 코드가 생성되었습니다. 안전한 채널로 대상에게 전달하세요.</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>닫기</translation>
    </message>
    <message>
        <source>Revoke the share of %1 with %2</source>
        <translation>%2 와(과)의 %1 공유 철회</translation>
    </message>
</context>
<context>
    <name>DevicesPage</name>
    <message>
        <source>Devices</source>
        <translation>장치</translation>
    </message>
    <message>
        <source>Search devices...</source>
        <translation>장치 검색...</translation>
    </message>
    <message>
        <source>Search devices</source>
        <translation>장치 검색</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>지우기</translation>
    </message>
    <message>
        <source>All</source>
        <translation>전체</translation>
    </message>
    <message>
        <source>Online</source>
        <translation>온라인</translation>
    </message>
    <message>
        <source>Offline</source>
        <translation>오프라인</translation>
    </message>
    <message>
        <source>Busy</source>
        <translation>사용 중</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>새로고침</translation>
    </message>
    <message>
        <source>No devices match these filters</source>
        <translation>조건에 맞는 장치가 없습니다</translation>
    </message>
    <message>
        <source>No devices registered</source>
        <translation>등록된 장치가 없습니다</translation>
    </message>
    <message>
        <source>Clear the search and the filters to see every device</source>
        <translation>검색어와 필터를 지우면 모든 장치가 보입니다</translation>
    </message>
    <message>
        <source>Install the Agent to register devices</source>
        <translation>Agent를 설치하여 장치를 등록하세요</translation>
    </message>
    <message>
        <source>Reset filters</source>
        <translation>필터 초기화</translation>
    </message>
    <message>
        <source>Page %1 of %2</source>
        <translation>%1 / %2 페이지</translation>
    </message>
    <message>
        <source>Previous page</source>
        <translation>이전 페이지</translation>
    </message>
    <message>
        <source>Next page</source>
        <translation>다음 페이지</translation>
    </message>
    <message>
        <source>%1 selected</source>
        <translation>%1개 선택됨</translation>
    </message>
    <message>
        <source>Select all</source>
        <translation>모두 선택</translation>
    </message>
    <message>
        <source>Hostname</source>
        <translation>호스트명</translation>
    </message>
    <message>
        <source>Connection ID</source>
        <translation>연결 ID</translation>
    </message>
    <message>
        <source>OS</source>
        <translation>운영체제</translation>
    </message>
    <message>
        <source>Group</source>
        <translation>그룹</translation>
    </message>
    <message>
        <source>Last Seen</source>
        <translation>마지막 접속</translation>
    </message>
    <message>
        <source>Actions</source>
        <translation>작업</translation>
    </message>
    <message>
        <source>Select %1</source>
        <translation>%1 선택</translation>
    </message>
    <message>
        <source>Wake signal sent to %1</source>
        <translation>Wake 패킷 전송됨: %1</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>연결</translation>
    </message>
    <message>
        <source>Connect %1</source>
        <translation>%1 연결</translation>
    </message>
    <message>
        <source>Wake</source>
        <translation>WOL</translation>
    </message>
    <message>
        <source>Wake %1</source>
        <translation>%1 Wake-on-LAN 전송</translation>
    </message>
    <message>
        <source>Clear default</source>
        <translation>기본 해제</translation>
    </message>
    <message>
        <source>Clear default %1</source>
        <translation>기본 연결 방식 해제 %1</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>삭제</translation>
    </message>
    <message>
        <source>Delete Device</source>
        <translation>장치 삭제</translation>
    </message>
    <message>
        <source>Are you sure you want to delete &quot;%1&quot; (%2)?</source>
        <translation>&quot;%1&quot; (%2)을(를) 삭제하시겠습니까?</translation>
    </message>
    <message>
        <source>Are you sure you want to delete &quot;%1&quot;?</source>
        <translation>&quot;%1&quot;을(를) 삭제하시겠습니까?</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>취소</translation>
    </message>
    <message>
        <source>Wake-on-LAN packet sent</source>
        <translation>Wake-on-LAN 패킷 전송됨</translation>
    </message>
    <message>
        <source>Wake failed</source>
        <translation>Wake 실패</translation>
    </message>
    <message>
        <source>Shares</source>
        <translation>공유</translation>
    </message>
    <message>
        <source>Groups</source>
        <translation>그룹</translation>
    </message>
    <message>
        <source>Add Group</source>
        <translation>그룹 추가</translation>
    </message>
    <message>
        <source>Edit Group</source>
        <translation>그룹 편집</translation>
    </message>
    <message>
        <source>Delete Group</source>
        <translation>그룹 삭제</translation>
    </message>
    <message>
        <source>No custom groups</source>
        <translation>사용자 정의 그룹이 없습니다</translation>
    </message>
    <message>
        <source>New Group</source>
        <translation>새 그룹</translation>
    </message>
    <message>
        <source>Group name</source>
        <translation>그룹 이름</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>저장</translation>
    </message>
    <message>
        <source>Delete group &quot;%1&quot;? Devices in this group will be ungrouped.</source>
        <translation>&quot;%1&quot; 그룹을 삭제하시겠습니까? 이 그룹의 장치는 그룹 해제됩니다.</translation>
    </message>
    <message>
        <source>Move to group…</source>
        <translation>그룹으로 이동…</translation>
    </message>
    <message>
        <source>None</source>
        <translation>없음</translation>
    </message>
    <message>
        <source>Delete %1</source>
        <translation>%1 삭제</translation>
    </message>
</context>
<context>
    <name>DirectConnectDialog</name>
    <message>
        <source>Direct Connect</source>
        <translation>직접 연결</translation>
    </message>
    <message>
        <source>Enter the remote device&apos;s Connection ID.</source>
        <translation>원격 장치의 연결 ID를 입력하세요.</translation>
    </message>
    <message>
        <source>Connection ID</source>
        <translation>연결 ID</translation>
    </message>
    <message>
        <source>Password (optional)</source>
        <translation>비밀번호 (선택)</translation>
    </message>
    <message>
        <source>Only if the remote PC has a password</source>
        <translation>원격 PC에 비밀번호가 설정된 경우에만 입력하세요</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>취소</translation>
    </message>
    <message>
        <source>Connecting...</source>
        <translation>연결 중…</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>연결</translation>
    </message>
</context>
<context>
    <name>EndpointsPage</name>
    <message>
        <source>Endpoints</source>
        <translation>엔드포인트</translation>
    </message>
    <message>
        <source>IP or hostname targets — RDP, VNC, SSH, Telnet. Agent optional.</source>
        <translation>IP 또는 호스트 이름 대상 — RDP, VNC, SSH, Telnet. 에이전트 선택 사항.</translation>
    </message>
    <message>
        <source>Search host or alias</source>
        <translation>호스트 또는 별칭 검색</translation>
    </message>
    <message>
        <source>+ Add Endpoint</source>
        <translation>+ 엔드포인트 추가</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>새로고침</translation>
    </message>
    <message>
        <source>Host / Alias</source>
        <translation>호스트 / 별칭</translation>
    </message>
    <message>
        <source>Protocols</source>
        <translation>프로토콜</translation>
    </message>
    <message>
        <source>Group</source>
        <translation>그룹</translation>
    </message>
    <message>
        <source>First traffic</source>
        <translation>첫 트래픽</translation>
    </message>
    <message>
        <source>Last seen</source>
        <translation>마지막 접속</translation>
    </message>
    <message>
        <source>Unassigned</source>
        <translation>그룹 없음</translation>
    </message>
    <message>
        <source>— (uncounted)</source>
        <translation>— (집계 안 됨)</translation>
    </message>
    <message>
        <source>No endpoints yet — click “+ Add Endpoint” to register one.</source>
        <translation>엔드포인트가 없습니다 — “+ 엔드포인트 추가”를 클릭해 등록하세요.</translation>
    </message>
    <message>
        <source>%1 endpoint(s)</source>
        <translation>엔드포인트 %1개</translation>
    </message>
    <message>
        <source>Prev</source>
        <translation>이전</translation>
    </message>
    <message>
        <source>Page %1 / %2</source>
        <translation>페이지 %1 / %2</translation>
    </message>
    <message>
        <source>Next</source>
        <translation>다음</translation>
    </message>
</context>
<context>
    <name>FileTransferPanel</name>
    <message>
        <source>Waiting for the PC</source>
        <translation>PC 확인 중</translation>
    </message>
    <message>
        <source>Not confirmed</source>
        <translation>확인 안 됨</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>실패</translation>
    </message>
    <message>
        <source>Completed</source>
        <translation>완료</translation>
    </message>
    <message>
        <source>The file was sent, but the PC did not say whether it arrived. It may run an older version.</source>
        <translation>파일을 보냈지만 PC 가 받았는지 알려 주지 않았습니다. 이전 버전의 PC 일 수 있습니다.</translation>
    </message>
    <message>
        <source>File Transfer</source>
        <translation>파일 전송</translation>
    </message>
    <message>
        <source>Cancel All</source>
        <translation>모두 취소</translation>
    </message>
    <message>
        <source>Close file transfer</source>
        <translation>파일 전송 닫기</translation>
    </message>
    <message>
        <source>Drag files here to upload</source>
        <translation>업로드할 파일을 여기로 끌어오세요</translation>
    </message>
    <message>
        <source>Max 2 GB per file</source>
        <translation>파일당 최대 2 GB</translation>
    </message>
    <message>
        <source>Remove %1</source>
        <translation>%1 제거</translation>
    </message>
</context>
<context>
    <name>GatewayBadge</name>
    <message>
        <source>%1 게이트웨이</source>
        <translation>%1 게이트웨이</translation>
    </message>
</context>
<context>
    <name>GatewayRouteBadge</name>
    <message>
        <source>서버가 이 PC에 바로 연결합니다</source>
        <translation>서버가 이 PC에 바로 연결합니다</translation>
    </message>
    <message>
        <source>이 PC에 설치된 Norvik Tessel 앱을 거쳐 연결합니다</source>
        <translation>이 PC에 설치된 Norvik Tessel 앱을 거쳐 연결합니다</translation>
    </message>
    <message>
        <source>직접</source>
        <translation>직접</translation>
    </message>
    <message>
        <source>터널</source>
        <translation>터널</translation>
    </message>
</context>
<context>
    <name>GroupManagerPopover</name>
    <message>
        <source>No devices selected</source>
        <translation>선택된 장치가 없습니다</translation>
    </message>
    <message>
        <source>Move selected to group</source>
        <translation>선택 항목을 그룹으로 이동</translation>
    </message>
    <message>
        <source>Pick an existing group or create a new one.</source>
        <translation>기존 그룹을 선택하거나 새 그룹을 만드세요.</translation>
    </message>
    <message>
        <source>(unnamed)</source>
        <translation>(이름 없음)</translation>
    </message>
    <message>
        <source>%1 devices</source>
        <translation>장치 %1대</translation>
    </message>
    <message>
        <source>No groups yet — create one below.</source>
        <translation>그룹이 없습니다 — 아래에서 생성하세요.</translation>
    </message>
    <message>
        <source>New group name</source>
        <translation>새 그룹 이름</translation>
    </message>
    <message>
        <source>Create + Move</source>
        <translation>생성 후 이동</translation>
    </message>
    <message>
        <source>Unassign (no group)</source>
        <translation>그룹 해제</translation>
    </message>
</context>
<context>
    <name>GroupPolicyDialog</name>
    <message>
        <source>Group Policy</source>
        <translation>그룹 정책 편집</translation>
    </message>
    <message>
        <source>No group default</source>
        <translation>그룹 기본값 없음</translation>
    </message>
    <message>
        <source>The group&apos;s devices follow their own mode, or manual approval when they have none.</source>
        <translation>그룹의 장치는 자기 모드를, 없으면 수동 승인을 따릅니다.</translation>
    </message>
    <message>
        <source>Prompt</source>
        <translation>사용자 승인 (Prompt)</translation>
    </message>
    <message>
        <source>Approval popup on the remote PC. Blocked without consent.</source>
        <translation>접속 시 원격 PC 에 승인 팝업. 사용자 허락 없으면 차단.</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>자동 승인 (Auto)</translation>
    </message>
    <message>
        <source>Any technician in the tenant connects instantly. Not recommended.</source>
        <translation>테넌트 내 모든 기술자 즉시 접속 가능. 권장 안 함.</translation>
    </message>
    <message>
        <source>Whitelist</source>
        <translation>화이트리스트 (Whitelist)</translation>
    </message>
    <message>
        <source>Only listed technicians skip approval; others prompt.</source>
        <translation>지정된 기술자만 승인 없이 접속. 나머지는 사용자 승인.</translation>
    </message>
    <message>
        <source>FPS must be 1-120.</source>
        <translation>FPS 는 1-120 범위여야 합니다.</translation>
    </message>
    <message>
        <source>Quality must be 10-100.</source>
        <translation>품질은 10-100 범위여야 합니다.</translation>
    </message>
    <message>
        <source>Resolution scale must be 0.1-2.0.</source>
        <translation>해상도 배율은 0.1-2.0 범위여야 합니다.</translation>
    </message>
    <message>
        <source> devices</source>
        <translation>대 적용</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>닫기</translation>
    </message>
    <message>
        <source>Capture</source>
        <translation>화면 캡처</translation>
    </message>
    <message>
        <source>Approval</source>
        <translation>세션 승인</translation>
    </message>
    <message>
        <source>Network</source>
        <translation>IP 화이트리스트</translation>
    </message>
    <message>
        <source>Default capture settings for all devices in this group. A per-device override takes precedence.</source>
        <translation>그룹 내 모든 장치의 기본 캡처 설정입니다. 장치에서 개별 설정이 있으면 그쪽이 우선합니다.</translation>
    </message>
    <message>
        <source>Quality</source>
        <translation>품질</translation>
    </message>
    <message>
        <source>Resolution scale</source>
        <translation>해상도 배율</translation>
    </message>
    <message>
        <source>How incoming remote-control requests to this group&apos;s devices are handled by default.</source>
        <translation>이 그룹의 장치에 원격 접속 요청이 들어올 때 어떻게 처리할지 기본값을 지정합니다.</translation>
    </message>
    <message>
        <source>Saving clears the group&apos;s default: the devices that follow it fall to manual approval, which a technician can also approve from the console.</source>
        <translation>저장하면 그룹 기본값이 지워집니다. 이 그룹을 따르는 장치는 수동 승인으로 바뀌고, 수동 승인은 기술자가 콘솔에서도 승인할 수 있습니다.</translation>
    </message>
    <message>
        <source>One IP/CIDR per line. Empty means no restriction. A per-device whitelist overrides this for that device.</source>
        <translation>IP/CIDR 한 줄에 하나씩. 비어 있으면 제한 없음. 장치별 화이트리스트가 있으면 해당 장치는 개별 설정을 사용합니다.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>취소</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>저장</translation>
    </message>
</context>
<context>
    <name>GuacViewerWindow</name>
    <message>
        <source>Remote Session</source>
        <translation>원격 세션</translation>
    </message>
    <message>
        <source>뒤로</source>
        <translation>뒤로</translation>
    </message>
    <message>
        <source>전체화면 해제</source>
        <translation>전체화면 해제</translation>
    </message>
    <message>
        <source>전체화면</source>
        <translation>전체화면</translation>
    </message>
    <message>
        <source>종료</source>
        <translation>종료</translation>
    </message>
    <message>
        <source>연결 중…</source>
        <translation>연결 중…</translation>
    </message>
    <message>
        <source>연결 실패</source>
        <translation>연결 실패</translation>
    </message>
    <message>
        <source>연결이 종료되었습니다.</source>
        <translation>연결이 종료되었습니다.</translation>
    </message>
    <message>
        <source>대기 중</source>
        <translation>대기 중</translation>
    </message>
</context>
<context>
    <name>HomeDeviceGroups</name>
    <message>
        <source>미할당</source>
        <translation>미할당</translation>
    </message>
    <message>
        <source>내 장치</source>
        <translation>내 장치</translation>
    </message>
    <message>
        <source>새로고침</source>
        <translation>새로고침</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>알 수 없음</translation>
    </message>
    <message>
        <source>연결: %1</source>
        <translation>연결: %1</translation>
    </message>
    <message>
        <source>오프라인</source>
        <translation>오프라인</translation>
    </message>
    <message>
        <source>등록된 장치가 없습니다</source>
        <translation>등록된 장치가 없습니다</translation>
    </message>
</context>
<context>
    <name>HomeRecentActivity</name>
    <message>
        <source>세션 시작</source>
        <translation>세션 시작</translation>
    </message>
    <message>
        <source>세션 종료</source>
        <translation>세션 종료</translation>
    </message>
    <message>
        <source>장치 등록</source>
        <translation>장치 등록</translation>
    </message>
    <message>
        <source>로그인 성공</source>
        <translation>로그인 성공</translation>
    </message>
    <message>
        <source>로그인 실패</source>
        <translation>로그인 실패</translation>
    </message>
    <message>
        <source>방금 전</source>
        <translation>방금 전</translation>
    </message>
    <message>
        <source>%1분 전</source>
        <translation>%1분 전</translation>
    </message>
    <message>
        <source>%1시간 전</source>
        <translation>%1시간 전</translation>
    </message>
    <message>
        <source>%1일 전</source>
        <translation>%1일 전</translation>
    </message>
    <message>
        <source>최근 활동</source>
        <translation>최근 활동</translation>
    </message>
    <message>
        <source>전체보기 →</source>
        <translation>전체보기 →</translation>
    </message>
    <message>
        <source>최근 활동이 없습니다</source>
        <translation>최근 활동이 없습니다</translation>
    </message>
</context>
<context>
    <name>HomeStatusBadges</name>
    <message>
        <source>전체</source>
        <translation>전체</translation>
    </message>
    <message>
        <source>온라인</source>
        <translation>온라인</translation>
    </message>
    <message>
        <source>오프라인</source>
        <translation>오프라인</translation>
    </message>
    <message>
        <source>경고</source>
        <translation>경고</translation>
    </message>
</context>
<context>
    <name>ListLoadError</name>
    <message>
        <source>Could not load this list</source>
        <translation>목록을 불러오지 못했습니다</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>재시도</translation>
    </message>
</context>
<context>
    <name>ListPager</name>
    <message>
        <source>Page</source>
        <translation>페이지</translation>
    </message>
    <message>
        <source>Previous page</source>
        <translation>이전 페이지</translation>
    </message>
    <message>
        <source>Next page</source>
        <translation>다음 페이지</translation>
    </message>
</context>
<context>
    <name>ListSkeleton</name>
    <message>
        <source>Loading</source>
        <translation>불러오는 중</translation>
    </message>
</context>
<context>
    <name>LoginCodeStep</name>
    <message>
        <source>← </source>
        <translation>← </translation>
    </message>
    <message>
        <source>Back</source>
        <translation>뒤로</translation>
    </message>
    <message>
        <source>2단계 인증 코드</source>
        <translation>2단계 인증 코드</translation>
    </message>
    <message>
        <source>Authenticator 앱의 6자리 코드를 입력하세요</source>
        <translation>Authenticator 앱의 6자리 코드를 입력하세요</translation>
    </message>
    <message>
        <source>인증</source>
        <translation>인증</translation>
    </message>
    <message>
        <source>확인 중...</source>
        <translation>확인 중...</translation>
    </message>
    <message>
        <source>복구 코드 사용</source>
        <translation>복구 코드 사용</translation>
    </message>
</context>
<context>
    <name>LoginDialog</name>
    <message>
        <source>Sign in with your unified Norvik account</source>
        <translation>Norvik 통합 계정으로 로그인하세요</translation>
    </message>
    <message>
        <source>Sign in to access management features</source>
        <translation>관리 기능을 사용하려면 로그인하세요</translation>
    </message>
    <message>
        <source>Welcome, </source>
        <translation>환영합니다, </translation>
    </message>
    <message>
        <source>Email</source>
        <translation>이메일</translation>
    </message>
    <message>
        <source>Enter the account email address to sign in</source>
        <translation>로그인할 계정 이메일을 입력하세요</translation>
    </message>
    <message>
        <source>Next →</source>
        <translation>다음 →</translation>
    </message>
    <message>
        <source>Next</source>
        <translation>다음</translation>
    </message>
    <message>
        <source>Continue to password step</source>
        <translation>비밀번호 단계로 진행</translation>
    </message>
    <message>
        <source>← </source>
        <translation>← </translation>
    </message>
    <message>
        <source>Password</source>
        <translation>비밀번호</translation>
    </message>
    <message>
        <source>Enter your password</source>
        <translation>비밀번호를 입력하세요</translation>
    </message>
    <message>
        <source>Keep me signed in</source>
        <translation>로그인 상태 유지</translation>
    </message>
    <message>
        <source>Session only</source>
        <translation>세션 동안만</translation>
    </message>
    <message>
        <source>Sign In</source>
        <translation>로그인</translation>
    </message>
    <message>
        <source>Signing in...</source>
        <translation>로그인 중…</translation>
    </message>
    <message>
        <source>Submit credentials and sign in</source>
        <translation>자격 증명을 제출하고 로그인</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>서버</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>닫기</translation>
    </message>
    <message>
        <source>Show password</source>
        <translation>비밀번호 표시</translation>
    </message>
</context>
<context>
    <name>LoginPage</name>
    <message>
        <source>Remote Desktop Management Platform</source>
        <translation>원격 데스크톱 관리 플랫폼</translation>
    </message>
    <message>
        <source>Email</source>
        <translation>이메일</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>비밀번호</translation>
    </message>
    <message>
        <source>Show password</source>
        <translation>비밀번호 표시</translation>
    </message>
    <message>
        <source>Sign In</source>
        <translation>로그인</translation>
    </message>
    <message>
        <source>Signing in...</source>
        <translation>로그인 중…</translation>
    </message>
    <message>
        <source>Use as agent only (no login)</source>
        <translation>에이전트 전용 (로그인 안 함)</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>서버</translation>
    </message>
</context>
<context>
    <name>LoginSsoBlock</name>
    <message>
        <source>Waiting for browser…</source>
        <translation>브라우저 대기 중…</translation>
    </message>
    <message>
        <source>Verifying sign-in…</source>
        <translation>로그인 확인 중…</translation>
    </message>
    <message>
        <source>Try sign-in again</source>
        <translation>다시 로그인 시도</translation>
    </message>
    <message>
        <source>Norvik Single Sign-On</source>
        <translation>Norvik 통합 로그인</translation>
    </message>
    <message>
        <source>자동 로그인</source>
        <translation>자동 로그인</translation>
    </message>
    <message>
        <source>7일 유지</source>
        <translation>7일 유지</translation>
    </message>
    <message>
        <source>이번 세션만</source>
        <translation>이번 세션만</translation>
    </message>
    <message>
        <source>← Back</source>
        <translation>← 뒤로</translation>
    </message>
    <message>
        <source>Complete sign-in in the browser tab that just opened. This window updates automatically when you&apos;re done.</source>
        <translation>방금 열린 브라우저 탭에서 로그인을 완료해 주세요. 완료되면 이 창은 자동으로 갱신됩니다.</translation>
    </message>
    <message>
        <source>Almost there — exchanging tokens with the server.</source>
        <translation>거의 다 됐습니다 — 서버와 토큰을 교환하는 중입니다.</translation>
    </message>
    <message>
        <source>If the browser opened but didn&apos;t return, close it and click above to retry.</source>
        <translation>브라우저가 열렸지만 돌아오지 않으면, 브라우저를 닫고 위 버튼을 눌러 다시 시도해 주세요.</translation>
    </message>
    <message>
        <source>A browser will open. Sign in there; the app finishes the rest automatically.</source>
        <translation>브라우저가 열립니다. 거기서 로그인하시면, 앱이 나머지를 자동으로 처리합니다.</translation>
    </message>
</context>
<context>
    <name>Main</name>
    <message>
        <source>Session request withdrawn</source>
        <translation>세션 요청이 철회되었습니다</translation>
    </message>
    <message>
        <source>The remote access request ended before it was answered.</source>
        <translation>원격 접속 요청이 응답 전에 종료되었습니다.</translation>
    </message>
    <message>
        <source>Norvik Tessel</source>
        <translation>Norvik Tessel</translation>
    </message>
    <message>
        <source>Initializing...</source>
        <translation>초기화 중...</translation>
    </message>
    <message>
        <source>ID: %1</source>
        <translation>ID: %1</translation>
    </message>
    <message>
        <source>Not registered</source>
        <translation>등록되지 않음</translation>
    </message>
    <message>
        <source>Show Window</source>
        <translation>창 보기</translation>
    </message>
    <message>
        <source>End Incoming Session</source>
        <translation>들어오는 세션 종료</translation>
    </message>
    <message>
        <source>Settings...</source>
        <translation>설정...</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>종료</translation>
    </message>
    <message>
        <source>Users</source>
        <translation>사용자</translation>
    </message>
    <message>
        <source>Role changed.</source>
        <translation>역할이 변경되었습니다.</translation>
    </message>
    <message>
        <source>기본 연결 방식을 해제하지 못했습니다</source>
        <translation>기본 연결 방식을 해제하지 못했습니다</translation>
    </message>
    <message>
        <source>기본 연결 방식을 저장하지 못했습니다</source>
        <translation>기본 연결 방식을 저장하지 못했습니다</translation>
    </message>
    <message>
        <source>권한이 없거나 서버가 요청을 거부했습니다.</source>
        <translation>권한이 없거나 서버가 요청을 거부했습니다.</translation>
    </message>
    <message>
        <source>터널 실행 실패</source>
        <translation>터널 실행 실패</translation>
    </message>
</context>
<context>
    <name>ManagementCommandsPage</name>
    <message>
        <source>Restart</source>
        <translation>재시작</translation>
    </message>
    <message>
        <source>Shutdown</source>
        <translation>전원 끄기</translation>
    </message>
    <message>
        <source>Sleep</source>
        <translation>절전</translation>
    </message>
    <message>
        <source>Power action sent: %1</source>
        <translation>전원 작업 전송: %1</translation>
    </message>
    <message>
        <source>Power action failed: %1</source>
        <translation>전원 작업 실패: %1</translation>
    </message>
    <message>
        <source>Process %1 killed</source>
        <translation>프로세스 %1 종료됨</translation>
    </message>
    <message>
        <source>Kill failed</source>
        <translation>종료 실패</translation>
    </message>
    <message>
        <source>Service %1 %2&apos;d</source>
        <translation>서비스 %1 %2됨</translation>
    </message>
    <message>
        <source>Service action failed</source>
        <translation>서비스 작업 실패</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>뒤로</translation>
    </message>
    <message>
        <source>Remote Management</source>
        <translation>원격 관리</translation>
    </message>
    <message>
        <source>Execute</source>
        <translation>실행</translation>
    </message>
    <message>
        <source>Power</source>
        <translation>전원</translation>
    </message>
    <message>
        <source>Processes</source>
        <translation>프로세스</translation>
    </message>
    <message>
        <source>Services</source>
        <translation>서비스</translation>
    </message>
    <message>
        <source>Commands execute with admin privileges. Type carefully.</source>
        <translation>명령은 관리자 권한으로 실행됩니다. 신중하게 입력하세요.</translation>
    </message>
    <message>
        <source>Command</source>
        <translation>명령</translation>
    </message>
    <message>
        <source>Enter command (Ctrl+Enter to run)</source>
        <translation>명령 입력 (Ctrl+Enter 실행)</translation>
    </message>
    <message>
        <source>Running...</source>
        <translation>실행 중…</translation>
    </message>
    <message>
        <source>Exit code: %1</source>
        <translation>종료 코드: %1</translation>
    </message>
    <message>
        <source>%1 %2? Whoever is using it is disconnected.</source>
        <translation>%2: %1. 사용 중인 사람은 연결이 끊깁니다. 계속할까요?</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>취소</translation>
    </message>
    <message>
        <source>Reboot the device</source>
        <translation>장치 재부팅</translation>
    </message>
    <message>
        <source>Power off the device</source>
        <translation>장치 전원 끄기</translation>
    </message>
    <message>
        <source>Put device to sleep</source>
        <translation>장치 절전 모드</translation>
    </message>
    <message>
        <source>Running processes (%1)</source>
        <translation>실행 중 프로세스 (%1)</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>새로고침</translation>
    </message>
    <message>
        <source>Kill</source>
        <translation>종료</translation>
    </message>
    <message>
        <source>No processes loaded. Click Refresh.</source>
        <translation>프로세스 정보가 없습니다. 새로고침을 클릭하세요.</translation>
    </message>
    <message>
        <source>Services (%1)</source>
        <translation>서비스 (%1)</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>시작</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>중지</translation>
    </message>
    <message>
        <source>No services loaded. Click Refresh.</source>
        <translation>서비스 정보가 없습니다. 새로고침을 클릭하세요.</translation>
    </message>
</context>
<context>
    <name>ManagementPage</name>
    <message>
        <source>Devices</source>
        <translation>장치</translation>
    </message>
    <message>
        <source>Sessions</source>
        <translation>세션</translation>
    </message>
    <message>
        <source>Users</source>
        <translation>사용자</translation>
    </message>
    <message>
        <source>Audit Logs</source>
        <translation>감사 로그</translation>
    </message>
    <message>
        <source>Endpoints</source>
        <translation>엔드포인트</translation>
    </message>
</context>
<context>
    <name>NRActionFailure</name>
    <message>
        <source>Another device registration is in progress. Please try again in a moment.</source>
        <translation>다른 장치 등록이 진행 중입니다. 잠시 후 다시 시도해주세요.</translation>
    </message>
    <message>
        <source>Remote power control is off on this PC. It can be turned on only in its Norvik Tessel Settings &gt; Permissions.</source>
        <translation>이 PC 는 원격 전원 제어가 꺼져 있습니다. 그 PC 의 Norvik Tessel 설정 &gt; 권한에서만 켤 수 있습니다.</translation>
    </message>
    <message>
        <source>Cannot reach the server. Check your network connection.</source>
        <translation>서버에 연결할 수 없습니다. 네트워크 상태를 확인해주세요.</translation>
    </message>
    <message>
        <source>Your sign-in has expired. Please sign in again.</source>
        <translation>로그인이 만료되었습니다. 다시 로그인해주세요.</translation>
    </message>
    <message>
        <source>You do not have permission to do this.</source>
        <translation>이 작업을 할 권한이 없습니다.</translation>
    </message>
    <message>
        <source>It no longer exists. Refresh and try again.</source>
        <translation>더 이상 존재하지 않습니다. 새로 고친 뒤 다시 시도해주세요.</translation>
    </message>
    <message>
        <source>The server took too long to answer. Please try again in a moment.</source>
        <translation>서버의 응답이 너무 늦었습니다. 잠시 후 다시 시도해주세요.</translation>
    </message>
    <message>
        <source>Too many requests. Please try again in a moment.</source>
        <translation>요청이 너무 많습니다. 잠시 후 다시 시도해주세요.</translation>
    </message>
    <message>
        <source>The server could not answer. Please try again in a moment.</source>
        <translation>서버가 응답하지 못했습니다. 잠시 후 다시 시도해주세요.</translation>
    </message>
    <message>
        <source>An unknown error occurred (%1).</source>
        <translation>알 수 없는 오류가 발생했습니다(%1).</translation>
    </message>
    <message>
        <source>The device is offline.</source>
        <translation>장치가 오프라인 상태입니다.</translation>
    </message>
    <message>
        <source>The device&apos;s access policy does not allow this connection.</source>
        <translation>장치의 접근 정책이 이 연결을 허용하지 않습니다.</translation>
    </message>
    <message>
        <source>Could not start the session.</source>
        <translation>세션을 시작하지 못했습니다.</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>오류</translation>
    </message>
    <message>
        <source>Could not register the endpoint.</source>
        <translation>엔드포인트를 등록하지 못했습니다.</translation>
    </message>
    <message>
        <source>Could not create the group.</source>
        <translation>그룹을 만들지 못했습니다.</translation>
    </message>
    <message>
        <source>Could not update the group.</source>
        <translation>그룹을 수정하지 못했습니다.</translation>
    </message>
    <message>
        <source>The group policy is not valid.</source>
        <translation>그룹 정책 형식이 올바르지 않습니다.</translation>
    </message>
    <message>
        <source>Could not update the group policy.</source>
        <translation>그룹 정책을 바꾸지 못했습니다.</translation>
    </message>
    <message>
        <source>Could not delete the group.</source>
        <translation>그룹을 삭제하지 못했습니다.</translation>
    </message>
    <message>
        <source>Could not change the device&apos;s group.</source>
        <translation>장치의 그룹을 바꾸지 못했습니다.</translation>
    </message>
    <message>
        <source>Could not move the devices.</source>
        <translation>장치를 옮기지 못했습니다.</translation>
    </message>
    <message>
        <source>Select at least one device.</source>
        <translation>장치를 하나 이상 선택해주세요.</translation>
    </message>
    <message>
        <source>Could not take the devices out of the group.</source>
        <translation>장치를 그룹에서 빼지 못했습니다.</translation>
    </message>
    <message>
        <source>Enter a group name.</source>
        <translation>그룹 이름을 입력해주세요.</translation>
    </message>
    <message>
        <source>The group was created, but the devices could not be moved.</source>
        <translation>그룹은 만들었지만 장치를 옮기지 못했습니다.</translation>
    </message>
    <message>
        <source>Could not send the unattended password to the server.</source>
        <translation>무인 접속 비밀번호를 서버에 보내지 못했습니다.</translation>
    </message>
    <message>
        <source>Could not load the device.</source>
        <translation>장치 정보를 불러오지 못했습니다.</translation>
    </message>
    <message>
        <source>Could not save the changes.</source>
        <translation>변경 사항을 저장하지 못했습니다.</translation>
    </message>
    <message>
        <source>Could not delete the device.</source>
        <translation>장치를 삭제하지 못했습니다.</translation>
    </message>
    <message>
        <source>Could not run the command.</source>
        <translation>명령을 실행하지 못했습니다.</translation>
    </message>
    <message>
        <source>Could not run the power action.</source>
        <translation>전원 작업을 실행하지 못했습니다.</translation>
    </message>
    <message>
        <source>Could not wake the device.</source>
        <translation>장치를 깨우지 못했습니다.</translation>
    </message>
    <message>
        <source>Could not load the processes.</source>
        <translation>프로세스 목록을 불러오지 못했습니다.</translation>
    </message>
    <message>
        <source>Could not end the process.</source>
        <translation>프로세스를 종료하지 못했습니다.</translation>
    </message>
    <message>
        <source>Could not load the services.</source>
        <translation>서비스 목록을 불러오지 못했습니다.</translation>
    </message>
    <message>
        <source>Could not run the service action.</source>
        <translation>서비스 작업을 실행하지 못했습니다.</translation>
    </message>
    <message>
        <source>Choose a device and enter the recipient&apos;s email.</source>
        <translation>장치를 고르고 받는 사람의 이메일을 입력해주세요.</translation>
    </message>
    <message>
        <source>Could not create the invite.</source>
        <translation>초대를 만들지 못했습니다.</translation>
    </message>
    <message>
        <source>Enter the invite code.</source>
        <translation>초대 코드를 입력해주세요.</translation>
    </message>
    <message>
        <source>Could not accept the invite.</source>
        <translation>초대를 수락하지 못했습니다.</translation>
    </message>
    <message>
        <source>Could not revoke the share.</source>
        <translation>공유를 철회하지 못했습니다.</translation>
    </message>
    <message>
        <source>Could not end the session.</source>
        <translation>세션을 끝내지 못했습니다.</translation>
    </message>
    <message>
        <source>Could not create the user.</source>
        <translation>사용자를 만들지 못했습니다.</translation>
    </message>
    <message>
        <source>Could not delete the user.</source>
        <translation>사용자를 삭제하지 못했습니다.</translation>
    </message>
    <message>
        <source>Could not change the role.</source>
        <translation>역할을 바꾸지 못했습니다.</translation>
    </message>
    <message>
        <source>Could not open the VNC viewer window.</source>
        <translation>VNC 뷰어 창을 열지 못했습니다.</translation>
    </message>
    <message>
        <source>There is no recording to download.</source>
        <translation>다운로드할 녹화가 없습니다.</translation>
    </message>
    <message>
        <source>Choose a file to save the recording to.</source>
        <translation>녹화를 저장할 파일을 골라주세요.</translation>
    </message>
    <message>
        <source>The file could not be written. Choose another folder.</source>
        <translation>파일을 쓰지 못했습니다. 다른 폴더를 골라주세요.</translation>
    </message>
</context>
<context>
    <name>NRApprovalModeLabel</name>
    <message>
        <source>Manual approval</source>
        <translation>수동 승인</translation>
    </message>
    <message>
        <source>Popup prompt</source>
        <translation>팝업 승인</translation>
    </message>
    <message>
        <source>Auto approval (unattended)</source>
        <translation>자동 승인 (무인)</translation>
    </message>
    <message>
        <source>Whitelist</source>
        <translation>화이트리스트</translation>
    </message>
    <message>
        <source>Deny all</source>
        <translation>모두 거부</translation>
    </message>
    <message>
        <source>Group default</source>
        <translation>그룹 기본값</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>기본값</translation>
    </message>
    <message>
        <source>Set by the organization that registered this PC first</source>
        <translation>이 PC를 처음 등록한 조직이 설정함</translation>
    </message>
</context>
<context>
    <name>NRBulkRegister</name>
    <message>
        <source>%1: 응답하는 프로토콜이 없어 등록하지 않았습니다.</source>
        <translation>%1: 응답하는 프로토콜이 없어 등록하지 않았습니다.</translation>
    </message>
    <message>
        <source>%1: 같은 주소에 장치가 이미 둘 이상 있어 등록하지 않았습니다. 장치 목록에서 그 주소의 장치를 정리한 뒤 다시 시도하세요.</source>
        <translation>%1: 같은 주소에 장치가 이미 둘 이상 있어 등록하지 않았습니다. 장치 목록에서 그 주소의 장치를 정리한 뒤 다시 시도하세요.</translation>
    </message>
    <message>
        <source>%1: 이 서버는 이 주소에 접속하지 않습니다. 주소를 확인하세요.</source>
        <translation>%1: 이 서버는 이 주소에 접속하지 않습니다. 주소를 확인하세요.</translation>
    </message>
</context>
<context>
    <name>NRConfirmDialog</name>
    <message>
        <source>Confirm</source>
        <translation>확인</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>취소</translation>
    </message>
</context>
<context>
    <name>NRDialog</name>
    <message>
        <source>Close</source>
        <translation>닫기</translation>
    </message>
</context>
<context>
    <name>NRDirectConnectFailure</name>
    <message>
        <source>Enter the 9-character Connection ID.</source>
        <translation>9자리 Connection ID를 입력해주세요.</translation>
    </message>
    <message>
        <source>Enter the password.</source>
        <translation>비밀번호를 입력해주세요.</translation>
    </message>
    <message>
        <source>Could not connect.</source>
        <translation>연결하지 못했습니다.</translation>
    </message>
    <message>
        <source>The server did not issue a relay token for this session.</source>
        <translation>서버가 이 세션의 릴레이 토큰을 발급하지 않았습니다.</translation>
    </message>
    <message>
        <source>The person at the remote PC declined the connection.</source>
        <translation>원격 PC의 사용자가 연결을 거절했습니다.</translation>
    </message>
    <message>
        <source>Nobody approved the connection in time.</source>
        <translation>제시간에 연결을 승인한 사람이 없습니다.</translation>
    </message>
    <message>
        <source>The session is no longer available.</source>
        <translation>세션이 더 이상 없습니다.</translation>
    </message>
    <message>
        <source>The remote PC did not take the connection in time.</source>
        <translation>원격 PC가 제시간에 연결을 받지 않았습니다.</translation>
    </message>
    <message>
        <source>This server does not connect to that address. A hosted server reaches only public addresses.</source>
        <translation>이 서버는 그 주소에 접속하지 않습니다. 호스팅 서버는 공인 주소에만 접속합니다.</translation>
    </message>
    <message>
        <source>The Connection ID or password is incorrect.</source>
        <translation>Connection ID 또는 비밀번호가 올바르지 않습니다.</translation>
    </message>
    <message>
        <source>Too many failed attempts. Try again in a few minutes.</source>
        <translation>실패가 여러 번 이어졌습니다. 몇 분 뒤에 다시 시도해주세요.</translation>
    </message>
    <message>
        <source>The device&apos;s access policy does not allow this connection.</source>
        <translation>장치의 접근 정책이 이 연결을 허용하지 않습니다.</translation>
    </message>
    <message>
        <source>Check the Connection ID.</source>
        <translation>Connection ID를 확인해주세요.</translation>
    </message>
    <message>
        <source>Could not add the device.</source>
        <translation>장치를 추가하지 못했습니다.</translation>
    </message>
    <message>
        <source>No device with this Connection ID has announced itself. Check the ID on that PC&apos;s home screen.</source>
        <translation>이 Connection ID로 알려진 장치가 없습니다. 그 PC 홈 화면의 ID를 확인해주세요.</translation>
    </message>
    <message>
        <source>Could not check the host.</source>
        <translation>호스트를 확인하지 못했습니다.</translation>
    </message>
    <message>
        <source>Check the host.</source>
        <translation>호스트를 확인하세요.</translation>
    </message>
    <message>
        <source>Check the host and the protocols.</source>
        <translation>호스트와 프로토콜을 확인하세요.</translation>
    </message>
    <message>
        <source>Something went wrong inside the app.</source>
        <translation>앱 내부에서 문제가 발생했습니다.</translation>
    </message>
    <message>
        <source>The viewer window could not be opened.</source>
        <translation>뷰어 창을 열 수 없습니다.</translation>
    </message>
    <message>
        <source>Could not open the %1 connection.</source>
        <translation>%1 연결을 열지 못했습니다.</translation>
    </message>
    <message>
        <source>VNC is turned off for this device.</source>
        <translation>이 장치는 VNC가 꺼져 있습니다.</translation>
    </message>
    <message>
        <source>The device has no address VNC can reach.</source>
        <translation>이 장치에는 VNC로 연결할 수 있는 주소가 없습니다.</translation>
    </message>
    <message>
        <source>The browser could not be opened.</source>
        <translation>브라우저를 열 수 없습니다.</translation>
    </message>
    <message>
        <source>Enter a host.</source>
        <translation>호스트를 입력하세요.</translation>
    </message>
    <message>
        <source>Turn on at least one protocol.</source>
        <translation>프로토콜을 하나 이상 켜세요.</translation>
    </message>
</context>
<context>
    <name>NRFileTransferUI</name>
    <message>
        <source>The connection ended before the file was sent.</source>
        <translation>파일을 다 보내기 전에 연결이 끊어졌습니다.</translation>
    </message>
    <message>
        <source>The file changed while it was being sent.</source>
        <translation>파일을 보내는 동안 파일이 바뀌었습니다.</translation>
    </message>
    <message>
        <source>This PC does not allow file transfer.</source>
        <translation>이 PC는 파일 전송을 허용하지 않습니다.</translation>
    </message>
    <message>
        <source>The PC does not accept this file name.</source>
        <translation>PC가 이 파일 이름을 받아들이지 않습니다.</translation>
    </message>
    <message>
        <source>What reached the PC did not match the file, so it was not saved.</source>
        <translation>PC에 도착한 내용이 파일과 일치하지 않아 저장하지 않았습니다.</translation>
    </message>
    <message>
        <source>The PC could not save the file.</source>
        <translation>PC가 파일을 저장하지 못했습니다.</translation>
    </message>
    <message>
        <source>The PC did not take the file.</source>
        <translation>PC가 파일을 받지 않았습니다.</translation>
    </message>
    <message>
        <source>The session is not connected, so the file cannot be sent.</source>
        <translation>세션이 연결되어 있지 않아 파일을 보낼 수 없습니다.</translation>
    </message>
    <message>
        <source>File not found: %1</source>
        <translation>파일을 찾을 수 없습니다: %1</translation>
    </message>
    <message>
        <source>File too large (max 2 GB): %1</source>
        <translation>파일이 너무 큽니다(최대 2GB): %1</translation>
    </message>
    <message>
        <source>Upload rejected: %1</source>
        <translation>업로드가 거부되었습니다: %1</translation>
    </message>
    <message>
        <source>Not a local file: %1</source>
        <translation>로컬 파일이 아닙니다: %1</translation>
    </message>
</context>
<context>
    <name>NRGuacClient</name>
    <message>
        <source>Another organization has a gateway open to this PC. Try again when it closes.</source>
        <translation>다른 조직이 이 PC에 게이트웨이를 열어 두었습니다. 그 연결이 닫힌 뒤 다시 시도해주세요.</translation>
    </message>
    <message>
        <source>This server does not connect to this device&apos;s address directly. Connect through the agent.</source>
        <translation>이 서버는 이 장치의 주소에 직접 접속하지 않습니다. 에이전트를 통해 연결해주세요.</translation>
    </message>
    <message>
        <source>The device&apos;s access policy does not allow this connection.</source>
        <translation>장치의 접근 정책이 이 연결을 허용하지 않습니다.</translation>
    </message>
    <message>
        <source>Your sign-in has expired. Sign in again and connect.</source>
        <translation>로그인이 만료되었습니다. 다시 로그인한 뒤 연결해주세요.</translation>
    </message>
    <message>
        <source>This account cannot open a remote connection.</source>
        <translation>이 계정으로는 원격 연결을 열 수 없습니다.</translation>
    </message>
    <message>
        <source>The device was not found. Refresh the list and try again.</source>
        <translation>장치를 찾을 수 없습니다. 목록을 새로 고친 뒤 다시 시도해주세요.</translation>
    </message>
    <message>
        <source>Could not prepare the remote connection. Try again in a moment.</source>
        <translation>원격 연결을 준비하지 못했습니다. 잠시 후 다시 시도해주세요.</translation>
    </message>
    <message>
        <source>The gateway sent data that cannot be read.</source>
        <translation>게이트웨이가 읽을 수 없는 데이터를 보냈습니다.</translation>
    </message>
    <message>
        <source>The person at the PC declined the connection or did not answer.</source>
        <translation>PC의 사용자가 연결을 거절했거나 응답하지 않았습니다.</translation>
    </message>
</context>
<context>
    <name>NRHeader</name>
    <message>
        <source>Back</source>
        <translation>뒤로</translation>
    </message>
</context>
<context>
    <name>NRListFetchFailure</name>
    <message>
        <source>Cannot reach the server. Check your network connection.</source>
        <translation>서버에 연결할 수 없습니다. 네트워크 상태를 확인해주세요.</translation>
    </message>
    <message>
        <source>Your sign-in has expired. Please sign in again.</source>
        <translation>로그인이 만료되었습니다. 다시 로그인해주세요.</translation>
    </message>
    <message>
        <source>You do not have permission to view this list.</source>
        <translation>이 목록을 볼 권한이 없습니다.</translation>
    </message>
    <message>
        <source>The server took too long to answer. Please try again in a moment.</source>
        <translation>서버의 응답이 너무 늦었습니다. 잠시 후 다시 시도해주세요.</translation>
    </message>
    <message>
        <source>Too many requests. Please try again in a moment.</source>
        <translation>요청이 너무 많습니다. 잠시 후 다시 시도해주세요.</translation>
    </message>
    <message>
        <source>The server could not answer. Please try again in a moment.</source>
        <translation>서버가 응답하지 못했습니다. 잠시 후 다시 시도해주세요.</translation>
    </message>
    <message>
        <source>An unknown error occurred (%1).</source>
        <translation>알 수 없는 오류가 발생했습니다(%1).</translation>
    </message>
</context>
<context>
    <name>NRSearchField</name>
    <message>
        <source>Clear search</source>
        <translation>검색어 지우기</translation>
    </message>
</context>
<context>
    <name>NRSessionFailure</name>
    <message>
        <source>the screen capture did not start</source>
        <translation>화면 캡처가 시작되지 않음</translation>
    </message>
    <message>
        <source>the monitor&apos;s resolution could not be read</source>
        <translation>모니터 해상도를 읽을 수 없음</translation>
    </message>
    <message>
        <source>the video encoder did not start</source>
        <translation>비디오 인코더가 시작되지 않음</translation>
    </message>
    <message>
        <source>the screen capture stopped responding</source>
        <translation>화면 캡처가 응답하지 않음</translation>
    </message>
    <message>
        <source>The remote session ended: this PC&apos;s screen could not be captured (%1).</source>
        <translation>원격 세션이 끝났습니다: 이 PC의 화면을 캡처할 수 없습니다(%1).</translation>
    </message>
    <message>
        <source>Nobody approved the connection in time.</source>
        <translation>제시간에 연결을 승인한 사람이 없습니다.</translation>
    </message>
    <message>
        <source>Could not send the clipboard to the remote PC. The connection may have dropped.</source>
        <translation>클립보드를 원격 PC로 보내지 못했습니다. 연결이 끊어졌을 수 있습니다.</translation>
    </message>
    <message>
        <source>Could not play the remote PC&apos;s sound. Check this PC&apos;s audio output device.</source>
        <translation>원격 PC의 소리를 재생하지 못했습니다. 이 PC의 오디오 출력 장치를 확인해주세요.</translation>
    </message>
    <message>
        <source>the remote address or port is not valid</source>
        <translation>원격 주소 또는 포트가 올바르지 않음</translation>
    </message>
    <message>
        <source>no local port could be opened on this PC (%1)</source>
        <translation>이 PC에서 로컬 포트를 열 수 없음(%1)</translation>
    </message>
    <message>
        <source>the remote PC refused it</source>
        <translation>원격 PC가 거부함</translation>
    </message>
    <message>
        <source>Could not open the tunnel: %1.</source>
        <translation>터널을 열지 못했습니다: %1.</translation>
    </message>
    <message>
        <source>Could not send the chat message. The session is not connected.</source>
        <translation>채팅 메시지를 보내지 못했습니다. 세션이 연결되어 있지 않습니다.</translation>
    </message>
    <message>
        <source>Could not transfer control.</source>
        <translation>제어권을 넘기지 못했습니다.</translation>
    </message>
    <message>
        <source>Could not load the technicians.</source>
        <translation>기술자 목록을 불러오지 못했습니다.</translation>
    </message>
</context>
<context>
    <name>NRSidebar</name>
    <message>
        <source>Expand sidebar</source>
        <translation>사이드바 펼치기</translation>
    </message>
    <message>
        <source>Collapse sidebar</source>
        <translation>사이드바 접기</translation>
    </message>
</context>
<context>
    <name>NRSignInFailure</name>
    <message>
        <source>Could not sign in.</source>
        <translation>로그인하지 못했습니다.</translation>
    </message>
    <message>
        <source>This server signs in with Norvik Single Sign-On, not a password.</source>
        <translation>이 서버는 비밀번호가 아니라 Norvik 통합 로그인으로 로그인합니다.</translation>
    </message>
    <message>
        <source>The email or password is incorrect.</source>
        <translation>이메일 또는 비밀번호가 올바르지 않습니다.</translation>
    </message>
    <message>
        <source>The account is locked after too many failed attempts. Try again in a few minutes.</source>
        <translation>로그인에 여러 번 실패해 계정이 잠겼습니다. 몇 분 뒤에 다시 시도해주세요.</translation>
    </message>
    <message>
        <source>This account is deactivated. Ask your administrator.</source>
        <translation>비활성화된 계정입니다. 관리자에게 문의해주세요.</translation>
    </message>
    <message>
        <source>Check the email and password you entered.</source>
        <translation>입력한 이메일과 비밀번호를 확인해주세요.</translation>
    </message>
    <message>
        <source>The server address is not set. Enter it in Settings.</source>
        <translation>서버 주소가 설정되지 않았습니다. 설정에서 입력해주세요.</translation>
    </message>
    <message>
        <source>The server&apos;s answer could not be read.</source>
        <translation>서버의 응답을 읽을 수 없습니다.</translation>
    </message>
    <message>
        <source>Could not verify the code.</source>
        <translation>인증 코드를 확인하지 못했습니다.</translation>
    </message>
    <message>
        <source>Enter the code from your authenticator app.</source>
        <translation>인증 앱에 표시된 코드를 입력해주세요.</translation>
    </message>
    <message>
        <source>The app is not connected to a server.</source>
        <translation>앱이 서버에 연결되어 있지 않습니다.</translation>
    </message>
    <message>
        <source>The code is incorrect.</source>
        <translation>인증 코드가 올바르지 않습니다.</translation>
    </message>
    <message>
        <source>The sign-in has timed out. Start again with your email and password.</source>
        <translation>로그인 시간이 지났습니다. 이메일과 비밀번호부터 다시 입력해주세요.</translation>
    </message>
    <message>
        <source>Two-factor sign-in is locked after too many wrong codes. Try again in a few minutes.</source>
        <translation>인증 코드를 여러 번 틀려 2단계 인증이 잠겼습니다. 몇 분 뒤에 다시 시도해주세요.</translation>
    </message>
</context>
<context>
    <name>NRTextField</name>
    <message>
        <source>Hide password</source>
        <translation>비밀번호 숨기기</translation>
    </message>
    <message>
        <source>Show password</source>
        <translation>비밀번호 표시</translation>
    </message>
</context>
<context>
    <name>NRThemeToggle</name>
    <message>
        <source>Switch to light mode</source>
        <translation>라이트 모드로 전환</translation>
    </message>
    <message>
        <source>Switch to dark mode</source>
        <translation>다크 모드로 전환</translation>
    </message>
    <message>
        <source>Toggle dark / light theme</source>
        <translation>다크/라이트 테마 전환</translation>
    </message>
    <message>
        <source>Switch to Light Mode</source>
        <translation>라이트 모드로 전환</translation>
    </message>
    <message>
        <source>Switch to Dark Mode</source>
        <translation>다크 모드로 전환</translation>
    </message>
</context>
<context>
    <name>NRTitleBar</name>
    <message>
        <source>Title bar</source>
        <translation>제목 표시줄</translation>
    </message>
    <message>
        <source>Switch Language</source>
        <translation>언어 전환</translation>
    </message>
    <message>
        <source>Switch language</source>
        <translation>언어 전환</translation>
    </message>
    <message>
        <source>Minimize</source>
        <translation>최소화</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>이전 크기로 복원</translation>
    </message>
    <message>
        <source>Maximize</source>
        <translation>최대화</translation>
    </message>
    <message>
        <source>Restore window</source>
        <translation>창 이전 크기로 복원</translation>
    </message>
    <message>
        <source>Maximize window</source>
        <translation>창 최대화</translation>
    </message>
    <message>
        <source>Exit Fullscreen</source>
        <translation>전체 화면 종료</translation>
    </message>
    <message>
        <source>Enter Fullscreen</source>
        <translation>전체 화면</translation>
    </message>
    <message>
        <source>Exit fullscreen</source>
        <translation>전체 화면 종료</translation>
    </message>
    <message>
        <source>Enter fullscreen</source>
        <translation>전체 화면으로 보기</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>닫기</translation>
    </message>
    <message>
        <source>Close window</source>
        <translation>창 닫기</translation>
    </message>
</context>
<context>
    <name>NRWindowResizer</name>
    <message>
        <source>Resize from the left edge</source>
        <translation>왼쪽 가장자리로 크기 조절</translation>
    </message>
    <message>
        <source>Resize from the right edge</source>
        <translation>오른쪽 가장자리로 크기 조절</translation>
    </message>
    <message>
        <source>Resize from the top edge</source>
        <translation>위쪽 가장자리로 크기 조절</translation>
    </message>
    <message>
        <source>Resize from the bottom edge</source>
        <translation>아래쪽 가장자리로 크기 조절</translation>
    </message>
    <message>
        <source>Resize from the top-left corner</source>
        <translation>왼쪽 위 모서리로 크기 조절</translation>
    </message>
    <message>
        <source>Resize from the top-right corner</source>
        <translation>오른쪽 위 모서리로 크기 조절</translation>
    </message>
    <message>
        <source>Resize from the bottom-left corner</source>
        <translation>왼쪽 아래 모서리로 크기 조절</translation>
    </message>
    <message>
        <source>Resize from the bottom-right corner</source>
        <translation>오른쪽 아래 모서리로 크기 조절</translation>
    </message>
</context>
<context>
    <name>Norvik::Hub::NRSettingsManager</name>
    <message>
        <source>Enter the current and the new password.</source>
        <translation>현재 비밀번호와 새 비밀번호를 입력하세요.</translation>
    </message>
    <message>
        <source>The new password must differ from the current one.</source>
        <translation>새 비밀번호는 현재 비밀번호와 달라야 합니다.</translation>
    </message>
    <message>
        <source>Password changed. Other signed-in sessions were signed out.</source>
        <translation>비밀번호를 변경했습니다. 다른 곳의 로그인은 모두 종료되었습니다.</translation>
    </message>
    <message>
        <source>The current password is incorrect.</source>
        <translation>현재 비밀번호가 맞지 않습니다.</translation>
    </message>
    <message>
        <source>The new password does not meet the password policy</source>
        <translation>새 비밀번호가 비밀번호 정책을 충족하지 않습니다</translation>
    </message>
    <message>
        <source>The new password does not meet the password policy: %1</source>
        <translation>새 비밀번호가 비밀번호 정책을 충족하지 않습니다: %1</translation>
    </message>
    <message>
        <source>Your password is managed in your Norvik account. Change it there.</source>
        <translation>비밀번호는 Norvik 계정에서 관리됩니다. 그곳에서 변경하세요.</translation>
    </message>
    <message>
        <source>Failed to change the password.</source>
        <translation>비밀번호를 변경하지 못했습니다.</translation>
    </message>
</context>
<context>
    <name>Norvik::Tessel::NROidcDesktopFlow</name>
    <message>
        <source>The browser sign-in timed out. Please try again.</source>
        <translation>브라우저 로그인 시간이 초과되었습니다. 다시 시도해주세요.</translation>
    </message>
    <message>
        <source>인증이 취소되었습니다.</source>
        <translation>인증이 취소되었습니다.</translation>
    </message>
    <message>
        <source>권한 범위가 유효하지 않습니다.</source>
        <translation>권한 범위가 유효하지 않습니다.</translation>
    </message>
    <message>
        <source>서버 오류가 발생했습니다.</source>
        <translation>서버 오류가 발생했습니다.</translation>
    </message>
    <message>
        <source>서비스가 일시적으로 이용할 수 없습니다.</source>
        <translation>서비스가 일시적으로 이용할 수 없습니다.</translation>
    </message>
    <message>
        <source>&lt;!DOCTYPE html&gt;&lt;html&gt;&lt;head&gt;&lt;meta charset=&quot;utf-8&quot;&gt;&lt;title&gt;Norvik — 로그인 완료&lt;/title&gt;</source>
        <translation>&lt;!DOCTYPE html&gt;&lt;html&gt;&lt;head&gt;&lt;meta charset=&quot;utf-8&quot;&gt;&lt;title&gt;Norvik — 로그인 완료&lt;/title&gt;</translation>
    </message>
    <message>
        <source>&lt;!DOCTYPE html&gt;&lt;html&gt;&lt;head&gt;&lt;meta charset=&quot;utf-8&quot;&gt;&lt;title&gt;Norvik — 로그인 실패&lt;/title&gt;</source>
        <translation>&lt;!DOCTYPE html&gt;&lt;html&gt;&lt;head&gt;&lt;meta charset=&quot;utf-8&quot;&gt;&lt;title&gt;Norvik — 로그인 실패&lt;/title&gt;</translation>
    </message>
</context>
<context>
    <name>Norvik::Tessel::NRTesselApp</name>
    <message>
        <source>엔드포인트 등록됨</source>
        <translation>엔드포인트 등록됨</translation>
    </message>
    <message>
        <source>Group Created</source>
        <translation>그룹 생성됨</translation>
    </message>
    <message>
        <source>Group &apos;%1&apos; has been created.</source>
        <translation>「%1」 그룹을 만들었습니다.</translation>
    </message>
    <message>
        <source>Group Updated</source>
        <translation>그룹 수정됨</translation>
    </message>
    <message>
        <source>Group information has been updated.</source>
        <translation>그룹 정보를 수정했습니다.</translation>
    </message>
    <message>
        <source>Policy Updated</source>
        <translation>정책 수정됨</translation>
    </message>
    <message>
        <source>Group policy has been updated.</source>
        <translation>그룹 정책을 수정했습니다.</translation>
    </message>
    <message>
        <source>Group Deleted</source>
        <translation>그룹 삭제됨</translation>
    </message>
    <message>
        <source>Group has been deleted.</source>
        <translation>그룹을 삭제했습니다.</translation>
    </message>
    <message>
        <source>Group Changed</source>
        <translation>그룹 변경됨</translation>
    </message>
    <message>
        <source>Device group has been updated.</source>
        <translation>장치의 그룹을 바꿨습니다.</translation>
    </message>
    <message>
        <source>Devices Moved</source>
        <translation>장치 이동됨</translation>
    </message>
    <message>
        <source>%1 device(s) moved to the selected group.</source>
        <translation>장치 %1대를 선택한 그룹으로 옮겼습니다.</translation>
    </message>
    <message>
        <source>The technician</source>
        <translation>기술자</translation>
    </message>
    <message>
        <source>This session is being recorded on the server, and %1 is recording this screen too.</source>
        <translation>이 세션은 서버에서 녹화되고 있으며, %1 님도 이 화면을 녹화하고 있습니다.</translation>
    </message>
    <message>
        <source>This session is being recorded on the server.</source>
        <translation>이 세션은 서버에서 녹화되고 있습니다.</translation>
    </message>
    <message>
        <source>%1 is recording this screen.</source>
        <translation>%1 님이 이 화면을 녹화하고 있습니다.</translation>
    </message>
    <message>
        <source>Chat</source>
        <translation>채팅</translation>
    </message>
    <message>
        <source>Input blocked</source>
        <translation>입력 차단됨</translation>
    </message>
    <message>
        <source>A program run as administrator is in front on the remote PC, and remote input does not reach it. Close it or use it at the PC.</source>
        <translation type="vanished">원격 PC에서 관리자 권한으로 실행된 프로그램이 맨 앞에 있어 원격 입력이 전달되지 않습니다. 그 프로그램을 닫거나 PC에서 직접 사용해주세요.</translation>
    </message>
    <message>
        <source>Session Connected</source>
        <translation>세션 연결됨</translation>
    </message>
    <message>
        <source>Connected to %1</source>
        <translation>%1에 연결되었습니다</translation>
    </message>
    <message>
        <source>Session Disconnected</source>
        <translation>세션 종료됨</translation>
    </message>
    <message>
        <source>Remote session has been closed.</source>
        <translation>원격 세션이 종료되었습니다.</translation>
    </message>
    <message>
        <source>Session to %1 has been closed.</source>
        <translation>%1 세션이 종료되었습니다.</translation>
    </message>
    <message>
        <source>Registration Failed</source>
        <translation>등록 실패</translation>
    </message>
    <message>
        <source>Could not register with the server after %1 attempts. Please check the server URL and network connection.</source>
        <translation>%1번 시도했지만 서버에 등록하지 못했습니다. 서버 URL과 네트워크 연결을 확인해주세요.</translation>
    </message>
    <message>
        <source>Could not accept the request.</source>
        <translation>요청을 수락하지 못했습니다.</translation>
    </message>
    <message>
        <source>Could not turn down the request.</source>
        <translation>요청을 거절하지 못했습니다.</translation>
    </message>
    <message>
        <source>Authentication</source>
        <translation>인증</translation>
    </message>
    <message>
        <source>Session expired. Please log in again.</source>
        <translation>세션이 만료되었습니다. 다시 로그인해주세요.</translation>
    </message>
    <message>
        <source>Initializing...</source>
        <translation>초기화 중...</translation>
    </message>
    <message>
        <source>Registering with server...</source>
        <translation>서버에 등록 중...</translation>
    </message>
    <message>
        <source>Online - Ready</source>
        <translation>온라인 - 준비됨</translation>
    </message>
    <message>
        <source>Incoming Session Active</source>
        <translation>수신 세션 진행 중</translation>
    </message>
    <message>
        <source>Connected: %1</source>
        <translation>연결됨: %1</translation>
    </message>
    <message>
        <source>Disconnected - Reconnecting...</source>
        <translation>연결 끊김 - 다시 연결 중...</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>알 수 없음</translation>
    </message>
    <message>
        <source>Not Authenticated</source>
        <translation>로그인 안 됨</translation>
    </message>
    <message>
        <source>Authenticating...</source>
        <translation>인증 중...</translation>
    </message>
    <message>
        <source>Ready</source>
        <translation>준비됨</translation>
    </message>
    <message>
        <source>Session Active (%1)</source>
        <translation>세션 진행 중 (%1)</translation>
    </message>
    <message>
        <source>This PC · %1</source>
        <translation>이 PC · %1</translation>
    </message>
    <message>
        <source>Remote control · %1</source>
        <translation>원격 제어 · %1</translation>
    </message>
    <message>
        <source>Remote Desktop</source>
        <translation>원격 데스크톱</translation>
    </message>
    <message>
        <source>Direct Session</source>
        <translation>직접 연결 세션</translation>
    </message>
    <message>
        <source>Another session (%1) is being recorded. Stop it from that session&apos;s window first.</source>
        <translation>다른 세션(%1)이 녹화 중입니다. 먼저 그 세션 창에서 녹화를 중지해주세요.</translation>
    </message>
    <message>
        <source>This PC does not permit recording. The recording was stopped and deleted.</source>
        <translation>이 PC는 녹화를 허용하지 않습니다. 녹화를 중지하고 삭제했습니다.</translation>
    </message>
    <message>
        <source>Remote input does not reach the remote PC: its X server refused it, or a program there holds the keyboard or mouse. Close that program or use it at the PC.</source>
        <translation>원격 입력이 원격 PC에 전달되지 않습니다. 그 PC의 X 서버가 입력을 거부했거나, 그곳의 프로그램이 키보드나 마우스를 잡고 있습니다. 그 프로그램을 닫거나 PC에서 직접 사용해주세요.</translation>
    </message>
    <message>
        <source>Start a Norvik session first — the tunnel runs over its DataChannel.</source>
        <translation>먼저 Norvik 세션을 시작하세요. 터널은 그 세션의 DataChannel로 연결됩니다.</translation>
    </message>
    <message>
        <source>DataChannel not ready — wait for the session to connect.</source>
        <translation>DataChannel이 아직 준비되지 않았습니다. 세션이 연결될 때까지 기다리세요.</translation>
    </message>
    <message>
        <source>xfreerdp failed to launch</source>
        <translation>원격 데스크톱 클라이언트(xfreerdp)를 실행하지 못했습니다.</translation>
    </message>
    <message>
        <source>The terminal emulator failed to launch</source>
        <translation>터미널 에뮬레이터를 실행하지 못했습니다.</translation>
    </message>
    <message>
        <source>The terminal emulator failed to launch — is telnet installed?</source>
        <translation>터미널 에뮬레이터를 실행하지 못했습니다. telnet이 설치되어 있는지 확인하세요.</translation>
    </message>
    <message>
        <source>QML engine not found.</source>
        <translation>QML 엔진을 찾지 못했습니다.</translation>
    </message>
    <message>
        <source>프로토콜: %1.</source>
        <translation>프로토콜: %1.</translation>
    </message>
</context>
<context>
    <name>NotificationPopup</name>
    <message>
        <source>Close notification</source>
        <translation>알림 닫기</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>정보</translation>
    </message>
    <message>
        <source>This is an info toast</source>
        <translation>정보 알림입니다</translation>
    </message>
    <message>
        <source>Success</source>
        <translation>성공</translation>
    </message>
    <message>
        <source>Operation completed successfully</source>
        <translation>작업이 완료되었습니다</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>경고</translation>
    </message>
    <message>
        <source>Check your network settings</source>
        <translation>네트워크 설정을 확인하세요</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>오류</translation>
    </message>
    <message>
        <source>Connection failed — please retry</source>
        <translation>연결 실패 — 다시 시도하세요</translation>
    </message>
</context>
<context>
    <name>OsIcon</name>
    <message>
        <source>Unknown</source>
        <translation>알 수 없음</translation>
    </message>
</context>
<context>
    <name>PolicyAccessCard</name>
    <message>
        <source>Access Control</source>
        <translation>접근 제어</translation>
    </message>
    <message>
        <source>Session Approval Mode</source>
        <translation>세션 승인 방식</translation>
    </message>
    <message>
        <source>Prompt (ask every time)</source>
        <translation>확인 (매번 묻기)</translation>
    </message>
    <message>
        <source>Password Only</source>
        <translation>비밀번호만</translation>
    </message>
    <message>
        <source>Auto-approve</source>
        <translation>자동 승인</translation>
    </message>
    <message>
        <source>Whitelist Only</source>
        <translation>화이트리스트만</translation>
    </message>
    <message>
        <source>Unattended Access Password</source>
        <translation>무인 접속 비밀번호</translation>
    </message>
    <message>
        <source>Password set (click Save to update)</source>
        <translation>비밀번호 설정됨 (수정하려면 저장 클릭)</translation>
    </message>
    <message>
        <source>Not set — prompt will appear</source>
        <translation>설정되지 않음 — 확인 창 표시</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>저장</translation>
    </message>
    <message>
        <source>Max Concurrent Sessions</source>
        <translation>최대 동시 세션 수</translation>
    </message>
    <message>
        <source>Lockout is enforced by the server for all devices; these per-device values are not yet applied.</source>
        <translation>잠금은 서버가 모든 장치에 적용합니다. 이 장치별 값은 아직 적용되지 않습니다.</translation>
    </message>
    <message>
        <source>Lockout after N failed attempts</source>
        <translation>N회 실패 후 잠금</translation>
    </message>
    <message>
        <source>Lockout duration (minutes)</source>
        <translation>잠금 시간 (분)</translation>
    </message>
    <message>
        <source>Allowed IP Ranges (CIDR, one per line)</source>
        <translation>허용 IP 대역 (CIDR, 한 줄에 하나)</translation>
    </message>
    <message>
        <source>Empty = allow all IPs</source>
        <translation>비워두면 모든 IP 허용</translation>
    </message>
    <message>
        <source>e.g. 192.168.1.0/24</source>
        <translation>예: 192.168.1.0/24</translation>
    </message>
    <message>
        <source>10.0.0.0/8</source>
        <translation>10.0.0.0/8</translation>
    </message>
    <message>
        <source>Allowed Time Range</source>
        <translation>허용 시간대</translation>
    </message>
</context>
<context>
    <name>PolicyButtonRow</name>
    <message>
        <source>Reset to Defaults</source>
        <translation>기본값으로 초기화</translation>
    </message>
    <message>
        <source>Save All Settings</source>
        <translation>모든 설정 저장</translation>
    </message>
</context>
<context>
    <name>PolicyLoggingCard</name>
    <message>
        <source>Logging &amp; Audit</source>
        <translation>로깅 &amp; 감사</translation>
    </message>
    <message>
        <source>Log connection events</source>
        <translation>연결 이벤트 로그</translation>
    </message>
    <message>
        <source>Log file transfers</source>
        <translation>파일 전송 로그</translation>
    </message>
    <message>
        <source>Debug logging (verbose)</source>
        <translation>디버그 로깅 (상세)</translation>
    </message>
    <message>
        <source>Log retention (days)</source>
        <translation>로그 보관 기간 (일)</translation>
    </message>
</context>
<context>
    <name>PolicyNetworkCard</name>
    <message>
        <source>Network</source>
        <translation>네트워크</translation>
    </message>
    <message>
        <source>Connection Mode</source>
        <translation>연결 모드</translation>
    </message>
    <message>
        <source>Auto (P2P → Relay fallback)</source>
        <translation>자동 (P2P → 릴레이 대체)</translation>
    </message>
    <message>
        <source>Relay Only</source>
        <translation>릴레이 전용</translation>
    </message>
    <message>
        <source>Proxy</source>
        <translation>프록시</translation>
    </message>
    <message>
        <source>No Proxy</source>
        <translation>프록시 없음</translation>
    </message>
    <message>
        <source>System Proxy</source>
        <translation>시스템 프록시</translation>
    </message>
    <message>
        <source>HTTP Proxy</source>
        <translation>HTTP 프록시</translation>
    </message>
    <message>
        <source>SOCKS5 Proxy</source>
        <translation>SOCKS5 프록시</translation>
    </message>
    <message>
        <source>Proxy host</source>
        <translation>프록시 호스트</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>포트</translation>
    </message>
    <message>
        <source>Upload limit (Mbps, 0=unlimited)</source>
        <translation>업로드 제한 (Mbps, 0=무제한)</translation>
    </message>
    <message>
        <source>Download limit (Mbps, 0=unlimited)</source>
        <translation>다운로드 제한 (Mbps, 0=무제한)</translation>
    </message>
</context>
<context>
    <name>PolicyPermissionsCard</name>
    <message>
        <source>Permissions</source>
        <translation>권한</translation>
    </message>
    <message>
        <source>Quick Preset:</source>
        <translation>빠른 프리셋:</translation>
    </message>
    <message>
        <source>View Only</source>
        <translation>보기 전용</translation>
    </message>
    <message>
        <source>Basic Support</source>
        <translation>기본 지원</translation>
    </message>
    <message>
        <source>Full Access</source>
        <translation>전체 권한</translation>
    </message>
    <message>
        <source>Keyboard / Mouse Input</source>
        <translation>키보드 / 마우스 입력</translation>
    </message>
    <message>
        <source>File Transfer</source>
        <translation>파일 전송</translation>
    </message>
    <message>
        <source>Clipboard Sync</source>
        <translation>클립보드 동기화</translation>
    </message>
    <message>
        <source>Session Recording</source>
        <translation>세션 녹화</translation>
    </message>
    <message>
        <source>Audio Streaming</source>
        <translation>오디오 스트리밍</translation>
    </message>
    <message>
        <source>Remote Reboot</source>
        <translation>원격 재부팅</translation>
    </message>
    <message>
        <source>Printer Redirection</source>
        <translation>프린터 리디렉션</translation>
    </message>
    <message>
        <source>USB Redirection</source>
        <translation>USB 리디렉션</translation>
    </message>
    <message>
        <source>Remote Command Execution</source>
        <translation>원격 명령 실행</translation>
    </message>
</context>
<context>
    <name>PolicySessionCard</name>
    <message>
        <source>Session Behavior</source>
        <translation>세션 동작</translation>
    </message>
    <message>
        <source>Privacy Mode (black screen on connect)</source>
        <translation>프라이버시 모드 (연결 시 검은 화면)</translation>
    </message>
    <message>
        <source>Show connection notification</source>
        <translation>연결 알림 표시</translation>
    </message>
    <message>
        <source>Show &quot;Remote Control Active&quot; watermark</source>
        <translation>&quot;원격 제어 중&quot; 워터마크 표시</translation>
    </message>
    <message>
        <source>Lock screen on disconnect</source>
        <translation>연결 해제 시 잠금</translation>
    </message>
    <message>
        <source>Allow remote Ctrl+Alt+Del</source>
        <translation>원격 Ctrl+Alt+Del 허용</translation>
    </message>
    <message>
        <source>Local input takes priority</source>
        <translation>로컬 입력 우선</translation>
    </message>
    <message>
        <source>Inactivity timeout (min, 0=off)</source>
        <translation>유휴 타임아웃 (분, 0=비활성)</translation>
    </message>
    <message>
        <source>Max session duration (min, 0=unlimited)</source>
        <translation>최대 세션 시간 (분, 0=무제한)</translation>
    </message>
</context>
<context>
    <name>PrinterRedirectPopup</name>
    <message>
        <source>  (네트워크)</source>
        <translation>  (네트워크)</translation>
    </message>
    <message>
        <source>원격 프린터</source>
        <translation>원격 프린터</translation>
    </message>
    <message>
        <source>원격 PC에 프린터가 없습니다</source>
        <translation>원격 PC에 프린터가 없습니다</translation>
    </message>
    <message>
        <source>프린터를 불러오는 중…</source>
        <translation>프린터를 불러오는 중…</translation>
    </message>
    <message>
        <source>인쇄</source>
        <translation>인쇄</translation>
    </message>
</context>
<context>
    <name>ReceiverAnnotationOverlay</name>
    <message>
        <source>Annotation from technician</source>
        <translation>기술자 주석</translation>
    </message>
    <message>
        <source>Annotation from %1</source>
        <translation>%1 님의 주석</translation>
    </message>
</context>
<context>
    <name>ReceiverChatPanel</name>
    <message>
        <source>Chat</source>
        <translation>채팅</translation>
    </message>
    <message>
        <source>Close chat</source>
        <translation>채팅 닫기</translation>
    </message>
    <message>
        <source>Technician</source>
        <translation>기술자</translation>
    </message>
    <message>
        <source>Me</source>
        <translation>나</translation>
    </message>
    <message>
        <source>No messages</source>
        <translation>메시지가 없습니다</translation>
    </message>
    <message>
        <source>Type a message...</source>
        <translation>메시지를 입력하세요…</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>보내기</translation>
    </message>
</context>
<context>
    <name>ReceiverChatToast</name>
    <message>
        <source>기술자 메시지</source>
        <translation>기술자 메시지</translation>
    </message>
    <message>
        <source>메시지 닫기</source>
        <translation>메시지 닫기</translation>
    </message>
    <message>
        <source>답장</source>
        <translation>답장</translation>
    </message>
</context>
<context>
    <name>ReceiverClaimRequest</name>
    <message>
        <source>알 수 없는 조직</source>
        <translation>알 수 없는 조직</translation>
    </message>
    <message>
        <source>이 PC 추가 요청</source>
        <translation>이 PC 추가 요청</translation>
    </message>
    <message>
        <source>%1 조직이 이 PC를 추가하려고 합니다</source>
        <translation>%1 조직이 이 PC를 추가하려고 합니다</translation>
    </message>
    <message>
        <source>수락하면 이 조직이 이 PC에 원격 연결과 관리를 요청할 수 있습니다. 모르는 조직이면 거절하세요.</source>
        <translation>수락하면 이 조직이 이 PC에 원격 연결과 관리를 요청할 수 있습니다. 모르는 조직이면 거절하세요.</translation>
    </message>
    <message>
        <source>요청한 사람</source>
        <translation>요청한 사람</translation>
    </message>
    <message>
        <source>알 수 없음</source>
        <translation>알 수 없음</translation>
    </message>
    <message>
        <source>요청 시각</source>
        <translation>요청 시각</translation>
    </message>
    <message>
        <source>원격 연결이 열려 있는 동안에는 수락할 수 없습니다. 연결이 끝난 뒤 수락하세요.</source>
        <translation>원격 연결이 열려 있는 동안에는 수락할 수 없습니다. 연결이 끝난 뒤 수락하세요.</translation>
    </message>
    <message>
        <source>대기 중인 요청이 %1건 더 있습니다.</source>
        <translation>대기 중인 요청이 %1건 더 있습니다.</translation>
    </message>
    <message>
        <source>거절</source>
        <translation>거절</translation>
    </message>
    <message>
        <source>이 PC 추가 요청 거절</source>
        <translation>이 PC 추가 요청 거절</translation>
    </message>
    <message>
        <source>수락</source>
        <translation>수락</translation>
    </message>
    <message>
        <source>이 PC 추가 요청 수락</source>
        <translation>이 PC 추가 요청 수락</translation>
    </message>
</context>
<context>
    <name>ReceiverRecordingNotice</name>
    <message>
        <source>녹화 중</source>
        <translation>녹화 중</translation>
    </message>
    <message>
        <source>녹화 알림 닫기</source>
        <translation>녹화 알림 닫기</translation>
    </message>
</context>
<context>
    <name>RecentConnections</name>
    <message>
        <source>방금 전</source>
        <translation>방금 전</translation>
    </message>
    <message>
        <source>%1분 전</source>
        <translation>%1분 전</translation>
    </message>
    <message>
        <source>%1시간 전</source>
        <translation>%1시간 전</translation>
    </message>
    <message>
        <source>%1일 전</source>
        <translation>%1일 전</translation>
    </message>
    <message>
        <source>Device Removed</source>
        <translation>장치 제거됨</translation>
    </message>
    <message>
        <source>%1 has been removed from your device list.</source>
        <translation>%1이(가) 장치 목록에서 제거되었습니다.</translation>
    </message>
    <message>
        <source>내 장치</source>
        <translation>내 장치</translation>
    </message>
    <message>
        <source>새로고침</source>
        <translation>새로고침</translation>
    </message>
    <message>
        <source>전체</source>
        <translation>전체</translation>
    </message>
    <message>
        <source>등록된 장치가 없습니다</source>
        <translation>등록된 장치가 없습니다</translation>
    </message>
    <message>
        <source>상단에서 Connection ID를 입력하여 장치를 등록하세요</source>
        <translation>상단에서 Connection ID를 입력하여 장치를 등록하세요</translation>
    </message>
    <message>
        <source>Remove Device?</source>
        <translation>장치를 제거하시겠습니까?</translation>
    </message>
    <message>
        <source>&apos;%1&apos; (%2) will be removed from your device list. This cannot be undone.</source>
        <translation>&apos;%1&apos; (%2) 장치가 목록에서 제거됩니다. 이 작업은 되돌릴 수 없습니다.</translation>
    </message>
    <message>
        <source>&apos;%1&apos; will be removed from your device list. This cannot be undone.</source>
        <translation>&apos;%1&apos; 장치가 목록에서 제거됩니다. 이 작업은 되돌릴 수 없습니다.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>취소</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>제거</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>알 수 없음</translation>
    </message>
    <message>
        <source>온라인</source>
        <translation>온라인</translation>
    </message>
    <message>
        <source>오프라인</source>
        <translation>오프라인</translation>
    </message>
    <message>
        <source>Norvik 세션으로 연결</source>
        <translation>Norvik 세션으로 연결</translation>
    </message>
    <message>
        <source>Windows 원격 데스크톱으로 연결</source>
        <translation>Windows 원격 데스크톱으로 연결</translation>
    </message>
    <message>
        <source>VNC로 연결</source>
        <translation>VNC로 연결</translation>
    </message>
    <message>
        <source>SSH 터미널로 연결</source>
        <translation>SSH 터미널로 연결</translation>
    </message>
    <message>
        <source>Telnet으로 연결</source>
        <translation>Telnet으로 연결</translation>
    </message>
    <message>
        <source>세션 진행 중</source>
        <translation>세션 진행 중</translation>
    </message>
    <message>
        <source>이 장치</source>
        <translation>이 장치</translation>
    </message>
    <message>
        <source>기본 해제</source>
        <translation>기본 해제</translation>
    </message>
    <message>
        <source>기본 연결 방식 해제 %1</source>
        <translation>기본 연결 방식 해제 %1</translation>
    </message>
    <message>
        <source>저장된 기본 연결 방식을 지웁니다 — 다음 연결부터 방식을 고르는 창이 다시 뜹니다</source>
        <translation>저장된 기본 연결 방식을 지웁니다 — 다음 연결부터 방식을 고르는 창이 다시 뜹니다</translation>
    </message>
    <message>
        <source>Remove device</source>
        <translation>장치 제거</translation>
    </message>
    <message>
        <source>세션 복귀</source>
        <translation>세션 복귀</translation>
    </message>
    <message>
        <source>연결 ▾</source>
        <translation>연결 ▾</translation>
    </message>
    <message>
        <source>연결</source>
        <translation>연결</translation>
    </message>
    <message>
        <source>활성 세션으로 돌아갑니다</source>
        <translation>활성 세션으로 돌아갑니다</translation>
    </message>
    <message>
        <source>오프라인 장치에는 연결할 수 없습니다</source>
        <translation>오프라인 장치에는 연결할 수 없습니다</translation>
    </message>
    <message>
        <source>연결 방식 선택</source>
        <translation>연결 방식 선택</translation>
    </message>
    <message>
        <source>원격 연결을 시작합니다</source>
        <translation>원격 연결을 시작합니다</translation>
    </message>
    <message>
        <source>Remove device %1</source>
        <translation>%1 장치 제거</translation>
    </message>
    <message>
        <source>세션 복귀 %1</source>
        <translation>세션 복귀 %1</translation>
    </message>
    <message>
        <source>연결 %1</source>
        <translation>연결 %1</translation>
    </message>
    <message>
        <source>Norvik 세션으로 연결 %1</source>
        <translation>Norvik 세션으로 연결 %1</translation>
    </message>
    <message>
        <source>Norvik 세션으로 연결 %1 (오프라인)</source>
        <translation>Norvik 세션으로 연결 %1 (오프라인)</translation>
    </message>
    <message>
        <source>Windows 원격 데스크톱으로 연결 %1</source>
        <translation>Windows 원격 데스크톱으로 연결 %1</translation>
    </message>
    <message>
        <source>VNC로 연결 %1</source>
        <translation>VNC로 연결 %1</translation>
    </message>
    <message>
        <source>SSH 터미널로 연결 %1</source>
        <translation>SSH 터미널로 연결 %1</translation>
    </message>
    <message>
        <source>Telnet으로 연결 %1</source>
        <translation>Telnet으로 연결 %1</translation>
    </message>
</context>
<context>
    <name>ReconnectDialog</name>
    <message>
        <source>Active Session Detected</source>
        <translation>활성 세션이 있습니다</translation>
    </message>
    <message>
        <source>This device already has an active session. Connect to the existing session?</source>
        <translation>이 장치에는 이미 활성 세션이 있습니다. 기존 세션에 연결하시겠습니까?</translation>
    </message>
    <message>
        <source>No</source>
        <translation>아니요</translation>
    </message>
    <message>
        <source>Yes, Connect</source>
        <translation>예, 연결</translation>
    </message>
</context>
<context>
    <name>RecordingPlaybackWindow</name>
    <message>
        <source>Recording</source>
        <translation>녹화</translation>
    </message>
    <message>
        <source>Session Recording</source>
        <translation>세션 녹화</translation>
    </message>
    <message>
        <source>Recording binary uses the Norvik JPEG-stream format. Use Open Player to view in the web console, or Download to save the raw binary for archival.</source>
        <translation>녹화 바이너리는 Norvik JPEG 스트림 형식입니다. 웹 콘솔에서 재생하려면 플레이어 열기를, 원본을 보관하려면 다운로드를 선택하세요.</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>장치</translation>
    </message>
    <message>
        <source>Session</source>
        <translation>세션</translation>
    </message>
    <message>
        <source>URL</source>
        <translation>URL</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>닫기</translation>
    </message>
    <message>
        <source>Downloading…</source>
        <translation>다운로드 중…</translation>
    </message>
    <message>
        <source>Download</source>
        <translation>다운로드</translation>
    </message>
    <message>
        <source>Open Player</source>
        <translation>플레이어 열기</translation>
    </message>
    <message>
        <source>Save Recording</source>
        <translation>녹화 저장</translation>
    </message>
    <message>
        <source>Saved to %1</source>
        <translation>%1에 저장했습니다</translation>
    </message>
    <message>
        <source>Could not download the recording. %1</source>
        <translation>녹화를 다운로드하지 못했습니다. %1</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>저장</translation>
    </message>
</context>
<context>
    <name>RecordingsPage</name>
    <message>
        <source>Back</source>
        <translation>뒤로</translation>
    </message>
    <message>
        <source>Session Recordings</source>
        <translation>세션 녹화</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>새로고침</translation>
    </message>
    <message>
        <source>Recorded sessions. Click a row to download and replay.</source>
        <translation>녹화된 세션입니다. 행을 클릭하면 다운로드 후 재생합니다.</translation>
    </message>
    <message>
        <source>No recordings yet</source>
        <translation>녹화된 세션이 없습니다</translation>
    </message>
    <message>
        <source>Enable recording when starting a session to capture it here.</source>
        <translation>세션 시작 시 녹화를 활성화하면 여기에 표시됩니다.</translation>
    </message>
    <message>
        <source>Play</source>
        <translation>재생</translation>
    </message>
    <message>
        <source>Play the recording of %1, started %2</source>
        <translation>%1 녹화 재생 (시작: %2)</translation>
    </message>
</context>
<context>
    <name>SessionApproval</name>
    <message>
        <source>Session Request</source>
        <translation>세션 요청</translation>
    </message>
    <message>
        <source>Gateway Connection Request</source>
        <translation>게이트웨이 연결 요청</translation>
    </message>
    <message>
        <source>Remote Session Request</source>
        <translation>원격 세션 요청</translation>
    </message>
    <message>
        <source>A technician wants to open a %1 connection to this device</source>
        <translation>기술자가 이 장치에 %1 연결을 요청합니다</translation>
    </message>
    <message>
        <source>A technician wants to connect to this device</source>
        <translation>기술자가 이 장치에 연결을 요청합니다</translation>
    </message>
    <message>
        <source>Technician</source>
        <translation>기술자</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>알 수 없음</translation>
    </message>
    <message>
        <source>IP Address</source>
        <translation>IP 주소</translation>
    </message>
    <message>
        <source>Reject</source>
        <translation>거부</translation>
    </message>
    <message>
        <source>Approve</source>
        <translation>허용</translation>
    </message>
    <message>
        <source>Remote Access Request</source>
        <translation>원격 접속 요청</translation>
    </message>
</context>
<context>
    <name>SessionTabChips</name>
    <message>
        <source>Session</source>
        <translation>세션</translation>
    </message>
    <message>
        <source>End session with %1</source>
        <translation>%1 세션 종료</translation>
    </message>
</context>
<context>
    <name>SessionToolbar</name>
    <message>
        <source>Disconnect</source>
        <translation>연결 해제</translation>
    </message>
    <message>
        <source>Speed</source>
        <translation>속도</translation>
    </message>
    <message>
        <source>Quality</source>
        <translation>품질</translation>
    </message>
    <message>
        <source>Maximum</source>
        <translation>최고</translation>
    </message>
    <message>
        <source>Balanced</source>
        <translation>균형</translation>
    </message>
    <message>
        <source>Remote</source>
        <translation>원격</translation>
    </message>
    <message>
        <source>Recorded on the server</source>
        <translation>서버에서 녹화 중</translation>
    </message>
    <message>
        <source>Being recorded</source>
        <translation>녹화 중</translation>
    </message>
    <message>
        <source>Session toolbar</source>
        <translation>세션 도구 모음</translation>
    </message>
    <message>
        <source>Send Ctrl+Alt+Del</source>
        <translation>Ctrl+Alt+Del 보내기</translation>
    </message>
    <message>
        <source>Windows Key</source>
        <translation>Windows 키</translation>
    </message>
    <message>
        <source>Switch Window (Alt+Tab)</source>
        <translation>창 전환 (Alt+Tab)</translation>
    </message>
    <message>
        <source>Close Window (Alt+F4)</source>
        <translation>창 닫기 (Alt+F4)</translation>
    </message>
    <message>
        <source>PrintScreen</source>
        <translation>화면 캡처 (PrintScreen)</translation>
    </message>
    <message>
        <source>Quality Preset</source>
        <translation>화질 프리셋</translation>
    </message>
    <message>
        <source>Display %1</source>
        <translation>디스플레이 %1</translation>
    </message>
    <message>
        <source>Switch Monitor</source>
        <translation>모니터 전환</translation>
    </message>
    <message>
        <source>Clipboard: ON</source>
        <translation>클립보드: 켜짐</translation>
    </message>
    <message>
        <source>Clipboard: OFF</source>
        <translation>클립보드: 꺼짐</translation>
    </message>
    <message>
        <source>Send Clipboard</source>
        <translation>클립보드 보내기</translation>
    </message>
    <message>
        <source>Toggle Audio</source>
        <translation>소리 켜기/끄기</translation>
    </message>
    <message>
        <source>Annotation</source>
        <translation>주석</translation>
    </message>
    <message>
        <source>Chat</source>
        <translation>채팅</translation>
    </message>
    <message>
        <source>Stop Recording</source>
        <translation>녹화 중지</translation>
    </message>
    <message>
        <source>Record Session</source>
        <translation>세션 녹화</translation>
    </message>
    <message>
        <source>File Transfer</source>
        <translation>파일 전송</translation>
    </message>
    <message>
        <source>창 맞춤으로</source>
        <translation>창 맞춤으로</translation>
    </message>
    <message>
        <source>1:1 원본 해상도</source>
        <translation>1:1 원본 해상도</translation>
    </message>
    <message>
        <source>Fullscreen (F11)</source>
        <translation>전체 화면 (F11)</translation>
    </message>
</context>
<context>
    <name>SessionViewer</name>
    <message>
        <source>Session Active — Waiting for frames...</source>
        <translation>세션 활성 — 프레임 대기 중…</translation>
    </message>
    <message>
        <source>No active session</source>
        <translation>활성 세션 없음</translation>
    </message>
    <message>
        <source>Remote screen</source>
        <translation>원격 화면</translation>
    </message>
</context>
<context>
    <name>SessionWindow</name>
    <message>
        <source>Remote</source>
        <translation>원격</translation>
    </message>
    <message>
        <source>Remote screen</source>
        <translation>원격 화면</translation>
    </message>
    <message>
        <source>연결 경로: Relay 서버 경유</source>
        <translation>연결 경로: Relay 서버 경유</translation>
    </message>
    <message>
        <source>P2P(WebRTC) 연결이 유지되지 않아 Relay 서버를 통해 계속 연결합니다. 화면·입력은 정상 동작하지만 지연이 커질 수 있습니다.</source>
        <translation>P2P(WebRTC) 연결이 유지되지 않아 Relay 서버를 통해 계속 연결합니다. 화면·입력은 정상 동작하지만 지연이 커질 수 있습니다.</translation>
    </message>
    <message>
        <source>세션 종료</source>
        <translation>세션 종료</translation>
    </message>
    <message>
        <source>계속 연결</source>
        <translation>계속 연결</translation>
    </message>
</context>
<context>
    <name>SessionsPage</name>
    <message>
        <source>Active</source>
        <translation>활성</translation>
    </message>
    <message>
        <source>Connecting</source>
        <translation>연결 중</translation>
    </message>
    <message>
        <source>Terminated</source>
        <translation>종료됨</translation>
    </message>
    <message>
        <source>Rejected</source>
        <translation>거부됨</translation>
    </message>
    <message>
        <source>Pending</source>
        <translation>대기 중</translation>
    </message>
    <message>
        <source>Sessions</source>
        <translation>세션</translation>
    </message>
    <message>
        <source>View Recordings</source>
        <translation>녹화 보기</translation>
    </message>
    <message>
        <source>All</source>
        <translation>전체</translation>
    </message>
    <message>
        <source>No session history</source>
        <translation>세션 기록이 없습니다</translation>
    </message>
    <message>
        <source>ID %1</source>
        <translation>ID %1</translation>
    </message>
    <message>
        <source>Terminate</source>
        <translation>세션 종료</translation>
    </message>
    <message>
        <source>Terminate Session</source>
        <translation>세션 종료</translation>
    </message>
    <message>
        <source>Terminate the session with %1?</source>
        <translation>%1과(와)의 세션을 종료하시겠습니까?</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>취소</translation>
    </message>
    <message>
        <source>Terminate the session with %1, started %2</source>
        <translation>%1 세션 종료 (시작: %2)</translation>
    </message>
</context>
<context>
    <name>SettingsAccountCard</name>
    <message>
        <source>Account</source>
        <translation>계정</translation>
    </message>
    <message>
        <source>Sign in to manage your devices and sessions.</source>
        <translation>장치와 세션을 관리하려면 로그인하세요.</translation>
    </message>
    <message>
        <source>Email</source>
        <translation>이메일</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>비밀번호</translation>
    </message>
    <message>
        <source>Sign In</source>
        <translation>로그인</translation>
    </message>
    <message>
        <source>Signing in...</source>
        <translation>로그인 중…</translation>
    </message>
    <message>
        <source>Role</source>
        <translation>역할</translation>
    </message>
    <message>
        <source>Change Password</source>
        <translation>비밀번호 변경</translation>
    </message>
    <message>
        <source>Logout</source>
        <translation>로그아웃</translation>
    </message>
    <message>
        <source>Confirm Logout</source>
        <translation>로그아웃 확인</translation>
    </message>
    <message>
        <source>Are you sure you want to logout?</source>
        <translation>로그아웃 하시겠습니까?</translation>
    </message>
</context>
<context>
    <name>SettingsConfirmWindow</name>
    <message>
        <source>Cancel</source>
        <translation>취소</translation>
    </message>
</context>
<context>
    <name>SettingsConnectionCard</name>
    <message>
        <source>Connection Type</source>
        <translation>연결 유형</translation>
    </message>
    <message>
        <source>Connected to cloud</source>
        <translation>클라우드에 연결됨</translation>
    </message>
    <message>
        <source>Server URL</source>
        <translation>서버 URL</translation>
    </message>
    <message>
        <source>API path (/api/v1) is added automatically</source>
        <translation>API 경로(/api/v1)는 자동으로 추가됩니다</translation>
    </message>
    <message>
        <source>Save URL</source>
        <translation>URL 저장</translation>
    </message>
</context>
<context>
    <name>SettingsPage</name>
    <message>
        <source>Use HH:mm, for example 09:00.</source>
        <translation>HH:mm 형식으로 입력하세요. 예: 09:00.</translation>
    </message>
    <message>
        <source>Saved for this PC.</source>
        <translation>이 PC에 저장했습니다.</translation>
    </message>
    <message>
        <source>Saved for this user only: the receiver service does not see these settings. Save as root for the whole PC.</source>
        <translation>이 사용자에게만 저장했습니다. 수신 서비스는 이 설정을 보지 못합니다. PC 전체에 적용하려면 root로 저장하세요.</translation>
    </message>
    <message>
        <source>Could not save the settings.</source>
        <translation>설정을 저장하지 못했습니다.</translation>
    </message>
    <message>
        <source>The unattended password could not be stored protected; the previous one is kept.</source>
        <translation>무인 접속 비밀번호를 보호된 형태로 저장하지 못해 이전 비밀번호를 유지합니다.</translation>
    </message>
    <message>
        <source>Reset every receiving setting to its default? The unattended password is erased too.</source>
        <translation>모든 수신 설정을 기본값으로 되돌릴까요? 무인 접속 비밀번호도 지워집니다.</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>초기화</translation>
    </message>
    <message>
        <source>Enter a server address such as https://192.168.1.100:7701.</source>
        <translation>https://192.168.1.100:7701 과 같은 서버 주소를 입력하세요.</translation>
    </message>
    <message>
        <source>Not connected to cloud</source>
        <translation>클라우드에 연결되지 않음</translation>
    </message>
    <message>
        <source>Change Server</source>
        <translation>서버 변경</translation>
    </message>
    <message>
        <source>Switch to %1? Sessions end, you are signed out and this PC registers again with the new server.</source>
        <translation>%1(으)로 바꿀까요? 세션이 끝나고 로그아웃되며, 이 PC는 새 서버에 다시 등록됩니다.</translation>
    </message>
    <message>
        <source>Change</source>
        <translation>변경</translation>
    </message>
    <message>
        <source>연결/서버</source>
        <translation>연결/서버</translation>
    </message>
    <message>
        <source>수신 설정</source>
        <translation>수신 설정</translation>
    </message>
    <message>
        <source>계정</source>
        <translation>계정</translation>
    </message>
    <message>
        <source>공통 설정</source>
        <translation>공통 설정</translation>
    </message>
    <message>
        <source>이 PC를 원격으로 받을 때 사용하는 설정</source>
        <translation>이 PC를 원격으로 받을 때 사용하는 설정</translation>
    </message>
    <message>
        <source>원격 제어를 시작할 때 사용하는 설정</source>
        <translation>원격 제어를 시작할 때 사용하는 설정</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>설정</translation>
    </message>
    <message>
        <source>About</source>
        <translation>정보</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>버전</translation>
    </message>
    <message>
        <source>내 Connection ID</source>
        <translation>내 Connection ID</translation>
    </message>
</context>
<context>
    <name>SettingsPasswordForm</name>
    <message>
        <source>Current Password</source>
        <translation>현재 비밀번호</translation>
    </message>
    <message>
        <source>New Password</source>
        <translation>새 비밀번호</translation>
    </message>
    <message>
        <source>Confirm Password</source>
        <translation>비밀번호 확인</translation>
    </message>
    <message>
        <source>Passwords do not match</source>
        <translation>비밀번호가 일치하지 않습니다</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>취소</translation>
    </message>
    <message>
        <source>Save Password</source>
        <translation>비밀번호 저장</translation>
    </message>
</context>
<context>
    <name>SettingsServerCard</name>
    <message>
        <source>Server Info</source>
        <translation>서버 정보</translation>
    </message>
    <message>
        <source>Server URL</source>
        <translation>서버 URL</translation>
    </message>
    <message>
        <source>Tenant ID</source>
        <translation>테넌트 ID</translation>
    </message>
    <message>
        <source>Connection ID</source>
        <translation>연결 ID</translation>
    </message>
    <message>
        <source>Copy Connection ID</source>
        <translation>연결 ID 복사</translation>
    </message>
</context>
<context>
    <name>SharedBadge</name>
    <message>
        <source>다른 조직</source>
        <translation>다른 조직</translation>
    </message>
    <message>
        <source>공유 · %1</source>
        <translation>공유 · %1</translation>
    </message>
    <message>
        <source>공유됨 · %1</source>
        <translation>공유됨 · %1</translation>
    </message>
</context>
<context>
    <name>Sidebar</name>
    <message>
        <source>Dashboard</source>
        <translation>대시보드</translation>
    </message>
    <message>
        <source>Devices</source>
        <translation>장치</translation>
    </message>
    <message>
        <source>Sessions</source>
        <translation>세션</translation>
    </message>
    <message>
        <source>Users</source>
        <translation>사용자</translation>
    </message>
    <message>
        <source>Audit Logs</source>
        <translation>감사 로그</translation>
    </message>
    <message>
        <source>Direct Connect</source>
        <translation>직접 연결</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>설정</translation>
    </message>
</context>
<context>
    <name>SshTerminalWindow</name>
    <message>
        <source>SSH Terminal</source>
        <translation>SSH 터미널</translation>
    </message>
    <message>
        <source>connected</source>
        <translation>연결됨</translation>
    </message>
    <message>
        <source>connecting…</source>
        <translation>연결 중…</translation>
    </message>
    <message>
        <source>disconnected</source>
        <translation>연결 해제됨</translation>
    </message>
    <message>
        <source>Error: </source>
        <translation>오류: </translation>
    </message>
    <message>
        <source>Disconnected.</source>
        <translation>연결이 끊어졌습니다.</translation>
    </message>
    <message>
        <source>Connected.</source>
        <translation>연결되었습니다.</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>연결 해제</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>연결</translation>
    </message>
    <message>
        <source>Idle.</source>
        <translation>대기 중.</translation>
    </message>
</context>
<context>
    <name>StatusBar</name>
    <message>
        <source>Initializing...</source>
        <translation>초기화 중...</translation>
    </message>
</context>
<context>
    <name>TelnetTerminalWindow</name>
    <message>
        <source>Telnet Terminal</source>
        <translation>Telnet 터미널</translation>
    </message>
    <message>
        <source>connected</source>
        <translation>연결됨</translation>
    </message>
    <message>
        <source>connecting…</source>
        <translation>연결 중…</translation>
    </message>
    <message>
        <source>disconnected</source>
        <translation>연결 해제됨</translation>
    </message>
    <message>
        <source>Error: </source>
        <translation>오류: </translation>
    </message>
    <message>
        <source>Disconnected.</source>
        <translation>연결이 끊어졌습니다.</translation>
    </message>
    <message>
        <source>Connected.</source>
        <translation>연결되었습니다.</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>연결 해제</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>연결</translation>
    </message>
    <message>
        <source>Idle.</source>
        <translation>대기 중.</translation>
    </message>
</context>
<context>
    <name>UsbRedirectPopup</name>
    <message>
        <source>%1 공유됨</source>
        <translation>%1 공유됨</translation>
    </message>
    <message>
        <source>%1 해제됨</source>
        <translation>%1 해제됨</translation>
    </message>
    <message>
        <source>%1 요청 실패</source>
        <translation>%1 요청 실패</translation>
    </message>
    <message>
        <source>USB 요청 실패</source>
        <translation>USB 요청 실패</translation>
    </message>
    <message>
        <source>원격 USB 장치</source>
        <translation>원격 USB 장치</translation>
    </message>
    <message>
        <source>원격 PC에 USB 장치가 없습니다</source>
        <translation>원격 PC에 USB 장치가 없습니다</translation>
    </message>
    <message>
        <source>USB 장치를 불러오는 중…</source>
        <translation>USB 장치를 불러오는 중…</translation>
    </message>
    <message>
        <source>해제</source>
        <translation>해제</translation>
    </message>
    <message>
        <source>공유</source>
        <translation>공유</translation>
    </message>
</context>
<context>
    <name>UsersPage</name>
    <message>
        <source>Users</source>
        <translation>사용자</translation>
    </message>
    <message>
        <source>Add User</source>
        <translation>사용자 추가</translation>
    </message>
    <message>
        <source>Roles follow the Norvik Vestra membership and are matched at every sign-in: OWNER, ADMIN and BILLING are org admins, MEMBER is a technician (a viewer stays a viewer).</source>
        <translation>역할은 Norvik Vestra 의 멤버십을 따르고, 로그인할 때마다 맞춰집니다 — OWNER·ADMIN·BILLING 은 조직관리자, MEMBER 는 기술자(뷰어는 뷰어 그대로).</translation>
    </message>
    <message>
        <source>No users registered</source>
        <translation>등록된 사용자가 없습니다</translation>
    </message>
    <message>
        <source>Change role</source>
        <translation>역할 변경</translation>
    </message>
    <message>
        <source>Delete user</source>
        <translation>사용자 삭제</translation>
    </message>
    <message>
        <source>Page</source>
        <translation>페이지</translation>
    </message>
    <message>
        <source>Previous page</source>
        <translation>이전 페이지</translation>
    </message>
    <message>
        <source>Next page</source>
        <translation>다음 페이지</translation>
    </message>
    <message>
        <source>Delete User</source>
        <translation>사용자 삭제</translation>
    </message>
    <message>
        <source>Are you sure you want to delete %1?</source>
        <translation>%1을(를) 삭제하시겠습니까?</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>삭제</translation>
    </message>
    <message>
        <source>Change the role of %1 from %2 to %3? They will have to sign in again.</source>
        <translation>%1 의 역할을 %2에서 %3(으)로 바꿉니다. 그 사용자는 다시 로그인해야 합니다.</translation>
    </message>
    <message>
        <source>Change</source>
        <translation>바꾸기</translation>
    </message>
    <message>
        <source>People are invited in Norvik Vestra</source>
        <translation>사람은 Norvik Vestra 에서 초대합니다</translation>
    </message>
    <message>
        <source>In SaaS, Norvik Vestra manages accounts and organization membership. Invite people under your organization › Members in Vestra; when they first sign in with Norvik Single Sign-On they join this organization — a Vestra MEMBER becomes a technician, an OWNER or ADMIN an org admin.</source>
        <translation>SaaS 에서는 계정과 조직 멤버십을 Norvik Vestra 이 관리합니다. Vestra 의 내 조직 › 멤버에서 초대하면, 초대받은 사람이 Norvik 통합 로그인으로 처음 들어올 때 이 조직에 들어옵니다 — Vestra 의 MEMBER 는 기술자, OWNER·ADMIN 은 조직관리자가 됩니다.</translation>
    </message>
    <message>
        <source>Checking how this server manages accounts…</source>
        <translation>이 서버가 계정을 어떻게 관리하는지 확인하는 중입니다…</translation>
    </message>
    <message>
        <source>Invite link</source>
        <translation>초대 링크</translation>
    </message>
    <message>
        <source>This link is shown once. Pass it on yourself — it works once within 72 hours, and no email is sent.</source>
        <translation>이 링크는 지금 한 번만 보입니다. 받는 사람에게 직접 전하세요 — 72시간 안에 한 번 쓸 수 있고, 메일은 보내지 않습니다.</translation>
    </message>
    <message>
        <source>Create an invite link</source>
        <translation>초대 링크 만들기</translation>
    </message>
    <message>
        <source>Set a password myself</source>
        <translation>비밀번호 직접 정하기</translation>
    </message>
    <message>
        <source>Email</source>
        <translation>이메일</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>이름</translation>
    </message>
    <message>
        <source>Role</source>
        <translation>역할</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>비밀번호</translation>
    </message>
    <message>
        <source>Open members in Vestra</source>
        <translation>Vestra 에서 멤버 관리 열기</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>복사했습니다</translation>
    </message>
    <message>
        <source>Copy link</source>
        <translation>링크 복사</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>닫기</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>취소</translation>
    </message>
    <message>
        <source>Create invite</source>
        <translation>초대 만들기</translation>
    </message>
    <message>
        <source>Create</source>
        <translation>생성</translation>
    </message>
    <message>
        <source>Delete user %1</source>
        <translation>%1 사용자 삭제</translation>
    </message>
</context>
<context>
    <name>VncViewerWindow</name>
    <message>
        <source>VNC Viewer</source>
        <translation>VNC 뷰어</translation>
    </message>
    <message>
        <source>Send Ctrl+Alt+Del (Ctrl+Alt+End)</source>
        <translation>Ctrl+Alt+Del 전송 (Ctrl+Alt+End)</translation>
    </message>
    <message>
        <source>Fit</source>
        <translation>맞춤</translation>
    </message>
    <message>
        <source>Toggle fit / 1:1 (Ctrl+Shift+1)</source>
        <translation>맞춤 / 1:1 토글 (Ctrl+Shift+1)</translation>
    </message>
    <message>
        <source>View-only: ON</source>
        <translation>보기 전용: 켬</translation>
    </message>
    <message>
        <source>View-only</source>
        <translation>보기 전용</translation>
    </message>
    <message>
        <source>Block input forwarding</source>
        <translation>입력 전달 차단</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>새로고침</translation>
    </message>
    <message>
        <source>Request full framebuffer update</source>
        <translation>전체 프레임 버퍼 갱신 요청</translation>
    </message>
    <message>
        <source>Fullscreen</source>
        <translation>전체화면</translation>
    </message>
    <message>
        <source>Toggle fullscreen (F11)</source>
        <translation>전체화면 토글 (F11)</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>연결 해제</translation>
    </message>
    <message>
        <source>VNC connection error</source>
        <translation>VNC 연결 오류</translation>
    </message>
</context>
</TS>
